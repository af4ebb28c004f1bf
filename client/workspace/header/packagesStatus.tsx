import { useMutation, useQueryClient } from '@tanstack/react-query';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { ProjectRecord } from '../../core/agent/api/projectTypes';
import { isInstalling } from '../workspaceQueries';
import styles from './header.module.css';

/** The template, and whether the project's packages are being installed or failed to install. */
export function PackagesStatus({ projectId, project }: { projectId: string; project: ProjectRecord | undefined }) {
  const queryClient = useQueryClient();
  const reinstall = useMutation({
    mutationFn: () => agentApi.projects.reinstall(projectId),
    onSettled: () => queryClient.invalidateQueries({ queryKey: agentKeys.project(projectId) }),
  });
  return (
    <span className={styles.packages} data-testid="packages-status">
      {project?.template ?? ''}
      {isInstalling(project) && ' · installing packages…'}
      {project?.install === 'failed' && (
        <>
          {' · '}
          <span className={styles.warning} title={project.installError}>
            packages failed to install
          </span>{' '}
          <button
            type="button"
            className={styles.textButton}
            disabled={reinstall.isPending}
            onClick={() => reinstall.mutate()}
          >
            Install packages again
          </button>
        </>
      )}
    </span>
  );
}
