// What the page offers to scripts that the tests run in it.
interface Window {
  __TESSARY__: {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
    settings: Readonly<Record<string, string>>;
  };
}
