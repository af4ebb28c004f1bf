// WebKitWebDriver's vendor capability: which program to start and with which arguments.
declare global {
  namespace WebdriverIO {
    interface Capabilities {
      'webkitgtk:browserOptions'?: { binary: string; args?: string[] };
    }
  }
}
export {};
