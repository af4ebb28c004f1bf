import { registerRootComponent } from 'expo'

import App from './src/App'

// The workspace's preview bridge; development servers only, a production export leaves it out.
if (process.env.NODE_ENV !== 'production') require('./tessary/preview-bridge')

registerRootComponent(App)
