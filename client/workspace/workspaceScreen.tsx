import { useParams } from '@tanstack/react-router';
import { WorkspacePage } from './workspacePage';

/** The route `/projects/$id`: one project's workspace, started afresh for every project. */
export function WorkspaceScreen() {
  const { id } = useParams({ from: '/projects/$id' });
  return <WorkspacePage key={id} projectId={id} />;
}
