import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { ChevronDown, Plus } from 'lucide-react';
import { useId, useState, type FormEvent } from 'react';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import { Presence } from '../core/motion/presence';
import { Swap } from '../core/motion/swap';
import { healthProbe } from '../core/shell/healthProbe';
import { DEFAULT_TEMPLATE, templateCatalogue } from '../core/templates/templateCatalogue';
import styles from './homeScreen.module.css';

/** The name a project is created with: the text without surrounding blanks, or "Untitled" when none is left. */
export function projectName(text: string): string {
  return text.trim() || 'Untitled';
}

/** A name and a template; creating opens the new project's workspace. */
export function CreateProjectForm() {
  const [name, setName] = useState('');
  const [template, setTemplate] = useState(DEFAULT_TEMPLATE);
  const health = useQuery(healthProbe);
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const ids = useId();

  const create = useMutation({
    mutationFn: () => agentApi.projects.create(projectName(name), template),
    onSuccess: async (created) => {
      void queryClient.invalidateQueries({ queryKey: agentKeys.projects() });
      await navigate({ to: '/projects/$id', params: { id: created.id } });
    },
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!health.isSuccess || create.isPending) return;
    create.mutate();
  };

  const chosen = templateCatalogue.lookup(template);
  const firstIdea = chosen?.ideas[0];

  return (
    <form className={styles.form} onSubmit={submit} aria-label="New project">
      <div className={styles.fields}>
        <label className={styles.field} htmlFor={`${ids}-name`}>
          <span>Name</span>
          <input
            id={`${ids}-name`}
            className={styles.input}
            value={name}
            placeholder="My XR scene"
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        <label className={styles.field} htmlFor={`${ids}-template`}>
          <span>Template</span>
          <span className={styles.picker}>
            <select
              id={`${ids}-template`}
              className={`${styles.input} ${styles.select}`}
              value={template}
              onChange={(event) => setTemplate(event.target.value)}
            >
              {templateCatalogue.ids().map((id) => (
                <option key={id} value={id}>
                  {templateCatalogue.lookup(id)?.label ?? id}
                </option>
              ))}
            </select>
            <ChevronDown size={15} className={styles.chevron} aria-hidden />
          </span>
        </label>
        <button type="submit" className={styles.create} disabled={!health.isSuccess || create.isPending}>
          <Plus size={15} aria-hidden />
          Create
        </button>
      </div>
      <Swap id={template} className={styles.about}>
        <p className={styles.tagline}>{chosen?.tagline}</p>
        {firstIdea !== undefined && <p className={styles.idea}>You could ask for: “{firstIdea}”</p>}
      </Swap>
      <Presence enter="expand">
        {create.isError && (
          <p className={styles.error} role="alert">
            {create.error.message}
          </p>
        )}
      </Presence>
    </form>
  );
}
