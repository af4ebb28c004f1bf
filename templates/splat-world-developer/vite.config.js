import react from '@vitejs/plugin-react'
import { defineConfig } from 'vite'
import tessaryPreview from './tessary/vite-plugin.js'

// `npm run dev -- --host <address> --port <port>` overrides host and port below.
export default defineConfig({
  plugins: [react(), tessaryPreview()],
  server: {
    host: '127.0.0.1',
    port: 5173,
  },
  preview: {
    host: '127.0.0.1',
  },
  build: {
    chunkSizeWarningLimit: 4000,
  },
})
