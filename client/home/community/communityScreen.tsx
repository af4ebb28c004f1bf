import { ScreenPlaceholder } from '../../core/shell/screenPlaceholder';

/** The route `/community`: other people's published apps. */
export function CommunityScreen() {
  return <ScreenPlaceholder title="Community" />;
}
