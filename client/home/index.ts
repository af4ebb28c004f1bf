// What other parts of the client may use from the home screen's folder. The screens themselves are loaded
// by the router on demand and are not listed here, so importing this entry never pulls them in.
export { ForkWatcher } from './forkWatcher';
