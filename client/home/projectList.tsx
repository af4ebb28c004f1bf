import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { Trash2 } from 'lucide-react';
import type { ProjectSummary } from '../core/agent/api/projectTypes';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import { MotionList, MotionListItem } from '../core/motion/motionListItem';
import { healthProbe } from '../core/shell/healthProbe';
import styles from './homeScreen.module.css';
import { projectsQuery } from './projectsQuery';

/** The badge of a cloud project: "team" when it is shared with a team, else "cloud"; none for a local one. */
export function cloudBadge(project: ProjectSummary): string | null {
  if (!project.cloud?.provider) return null;
  return project.cloud.shared === true ? 'team' : 'cloud';
}

function lastLine(text: string): string {
  const lines = text.trimEnd().split(/\r?\n/);
  return lines[lines.length - 1]?.trim() ?? '';
}

/** The monospace line under a project's name: template, id, and where it runs or how its install went. */
export function projectDetails(project: ProjectSummary): string {
  const base = `${project.template} · ${project.id} · `;
  if (project.cloud?.provider) return `${base}runs in the cloud`;
  const install = `${base}deps ${project.install}`;
  if (project.install === 'failed' && project.installError) return `${install} — ${lastLine(project.installError)}`;
  return install;
}

/** The projects the agent service keeps, in its order; read once the agent answers. */
export function ProjectList() {
  const health = useQuery(healthProbe);
  const projects = useQuery({ ...projectsQuery, enabled: health.isSuccess });
  const queryClient = useQueryClient();

  // A failed removal says nothing and leaves the list as it was.
  const remove = useMutation({
    mutationFn: (id: string) => agentApi.projects.remove(id),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: agentKeys.projects() }),
  });

  const askToDelete = (project: ProjectSummary) => {
    if (window.confirm(`Delete "${project.name}"?`)) remove.mutate(project.id);
  };

  if (projects.isError) {
    return (
      <p className={styles.error} role="alert">
        {projects.error.message}
      </p>
    );
  }
  if (projects.data === undefined) return null;

  return (
    <MotionList className={styles.list} aria-label="Projects">
      {projects.data.length === 0 && (
        <MotionListItem key="none" className={styles.empty}>
          No projects yet.
        </MotionListItem>
      )}
      {projects.data.map((project) => {
        const badge = cloudBadge(project);
        return (
          <MotionListItem key={project.id} className={styles.row} data-project={project.id}>
            <Link to="/projects/$id" params={{ id: project.id }} className={styles.open}>
              <span className={styles.name}>
                {project.name}
                {badge !== null && <span className={styles.badge}>{badge}</span>}
              </span>
              <span className={styles.details}>{projectDetails(project)}</span>
            </Link>
            <button
              type="button"
              className={styles.delete}
              title="Delete"
              aria-label={`Delete ${project.name}`}
              onClick={() => askToDelete(project)}
            >
              <Trash2 size={15} aria-hidden />
            </button>
          </MotionListItem>
        );
      })}
    </MotionList>
  );
}
