import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { groupBySource, sourceHeading, type ProjectSkill } from './skillGroups';
import styles from './skills.module.css';

/** The project's skills, grouped by where they come from, each switched on or off for this project. */
export function SkillsTab({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  const skills = useQuery({
    queryKey: agentKeys.projectSkills(projectId),
    queryFn: async () => (await agentApi.skills.forProject(projectId)) as ProjectSkill[],
  });
  const toggle = useMutation({
    mutationFn: ({ name, enabled }: { name: string; enabled: boolean }) =>
      agentApi.skills.enableForProject(projectId, name, enabled),
    onSettled: () => queryClient.invalidateQueries({ queryKey: agentKeys.projectSkills(projectId) }),
  });
  const list = skills.data ?? [];
  const on = list.filter((skill) => skill.enabled === true).length;
  return (
    <div className={styles.tab}>
      <p className={styles.intro}>
        {skills.isSuccess && list.length === 0
          ? 'This project has no skills. Add your own under Settings → Plugins and connectors → Skills.'
          : 'Skills are instructions the agent reads when a task calls for one. ' +
            (list.length > 0 ? `${on} of ${list.length} are on for this project; a change applies from the next request.` : '')}
      </p>
      {groupBySource(list).map((group) => (
        <section key={group.source} className={styles.group}>
          <h3 className={styles.heading}>{sourceHeading(group.source)}</h3>
          {group.skills.map((skill) => (
            <label key={skill.name} className={styles.skill} title={skill.description}>
              <input
                type="checkbox"
                checked={skill.enabled === true}
                disabled={toggle.isPending || skill.offInSettings === true}
                onChange={(event) => toggle.mutate({ name: skill.name, enabled: event.target.checked })}
              />
              <span>
                <span className={skill.enabled === true ? styles.name : `${styles.name} ${styles.off}`}>{skill.name}</span>
                <span className={styles.description}>
                  {skill.offInSettings === true ? 'Switched off in Settings for every project.' : skill.description}
                </span>
              </span>
            </label>
          ))}
        </section>
      ))}
      {skills.isError && <p className={styles.error}>{skills.error.message}</p>}
      {toggle.isError && <p className={styles.error}>{toggle.error.message}</p>}
    </div>
  );
}
