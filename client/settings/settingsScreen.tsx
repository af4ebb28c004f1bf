import { useSearch } from '@tanstack/react-router';
import { ScreenPlaceholder } from '../core/shell/screenPlaceholder';

/** The route `/settings`, with the chosen section in the search value `section`. */
export function SettingsScreen() {
  const { section } = useSearch({ from: '/settings' });
  return (
    <ScreenPlaceholder title="Settings">{section !== undefined && <p data-section={section}>{section}</p>}</ScreenPlaceholder>
  );
}
