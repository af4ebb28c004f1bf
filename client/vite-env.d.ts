/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Port of an agent service started by hand, used only when the page runs outside the desktop host. */
  readonly VITE_TESSARY_AGENT_PORT?: string;
  /** Bearer token of that agent service. */
  readonly VITE_TESSARY_AGENT_TOKEN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
