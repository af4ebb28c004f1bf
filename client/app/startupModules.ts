import { productAnalytics } from '../core/analytics/productAnalytics';
import type { StartupModules } from './startApp';

/** What the application itself plugs into start-up. */
export const startupModules: StartupModules = {
  startAnalytics: () => {
    void productAnalytics.install();
    return { screenNotice: (path) => void productAnalytics.screen(path) };
  },
};
