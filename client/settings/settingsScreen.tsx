import { useSearch } from '@tanstack/react-router';
import { ScreenPlaceholder } from '../core/shell/screenPlaceholder';
import { AiSection } from './sections/aiSection';

/** The route `/settings`, with the chosen section in the search value `section`. */
export function SettingsScreen() {
  const { section } = useSearch({ from: '/settings' });
  return (
    <ScreenPlaceholder title="Settings">
      {section !== undefined && section !== 'ai' && <p data-section={section}>{section}</p>}
      {(section === undefined || section === 'ai') && <AiSection />}
    </ScreenPlaceholder>
  );
}
