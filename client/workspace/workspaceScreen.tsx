import { useParams } from '@tanstack/react-router';
import { ScreenPlaceholder } from '../core/shell/screenPlaceholder';

/** The route `/projects/$id`: one project's workspace. */
export function WorkspaceScreen() {
  const { id } = useParams({ from: '/projects/$id' });
  return (
    <ScreenPlaceholder title="Project">
      <p data-project={id}>{id}</p>
    </ScreenPlaceholder>
  );
}
