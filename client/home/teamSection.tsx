import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useState } from 'react';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import type { CloudTeamProject } from '../core/agent/api/settingsTypes';
import { useAccountUser } from '../core/hosted/accountUser';
import { hostedKeys } from '../core/hosted/hostedKeys';
import { hostedCredentials, teamProjectsQuery, teamQuery } from '../core/hosted/hostedQueries';
import { MotionList, MotionListItem } from '../core/motion/motionListItem';
import styles from './homeScreen.module.css';
import own from './teamSection.module.css';

/** The line under a shared project's name. */
export function teamProjectLine(project: CloudTeamProject): string {
  return `Runs in Tessary cloud${project.state === 'paused' ? ' · paused, wakes when opened' : ''}.`;
}

/**
 * The cloud projects the user's team shares and that are not open on this computer yet. Shown only to a
 * member of a team and only when the list could be read and offers something: an agent service that
 * cannot list team projects leaves the home screen as it would be without a team.
 */
export function TeamSection() {
  const user = useAccountUser();
  const team = useQuery(teamQuery(Boolean(user)));
  const teamName = team.data?.team?.name;
  const projects = useQuery(teamProjectsQuery(Boolean(user) && teamName !== undefined));
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const [opening, setOpening] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const offered = projects.isSuccess ? projects.data.filter((project) => !project.open) : [];
  if (!user || teamName === undefined || offered.length === 0) return null;

  const open = async (ref: string) => {
    setOpening(ref);
    setError(null);
    try {
      const { projectId } = await agentApi.cloud.join(ref, await hostedCredentials());
      void queryClient.invalidateQueries({ queryKey: agentKeys.projects() });
      void queryClient.invalidateQueries({ queryKey: hostedKeys.teamProjects() });
      await navigate({ to: '/projects/$id', params: { id: projectId } });
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setOpening(null);
    }
  };

  return (
    <section className={own.section} aria-label="Team projects">
      <h2 className={own.heading}>Shared with {teamName}</h2>
      <MotionList className={styles.list}>
        {offered.map((project) => (
          <MotionListItem key={project.ref} className={styles.row} data-team-project={project.ref}>
            <div className={own.about}>
              <span className={styles.name}>{project.name}</span>
              <span className={own.where}>{teamProjectLine(project)}</span>
            </div>
            <button
              type="button"
              className={own.join}
              disabled={opening !== null}
              aria-label={`Open ${project.name}`}
              onClick={() => void open(project.ref)}
            >
              {opening === project.ref ? 'Opening…' : 'Open'}
            </button>
          </MotionListItem>
        ))}
      </MotionList>
      {error !== null && (
        <p className={styles.error} role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
