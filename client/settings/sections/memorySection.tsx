import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { MEMORY_KINDS, MemoryList } from '../memoryList';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

/** What the agent knows about the user across projects. */
export function MemorySection() {
  const queryClient = useQueryClient();
  const memory = useQuery({ queryKey: agentKeys.memory(), queryFn: () => agentApi.memory.list() });
  const refresh = () => queryClient.invalidateQueries({ queryKey: agentKeys.memory() });
  const [kind, setKind] = useState<string>(MEMORY_KINDS[0]);
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  const add = useMutation({
    mutationFn: () => agentApi.memory.add({ scope: 'user', kind, title, body }),
    onSuccess: () => {
      setTitle('');
      setBody('');
    },
    onSettled: refresh,
  });
  const tidy = useMutation({ mutationFn: () => agentApi.memory.consolidate(), onSettled: refresh });
  const ready = title.trim() !== '' && body.trim() !== '';
  return (
    <SectionBox
      heading="Memory"
      explanation={
        <>
          What the agent knows about you across projects. It always gets the most important items (what you said or
          pinned first) and, with each request, the few that match it — the transcript shows which. It can also save
          things it learns; open an item to correct, pin or forget it. Files: <code>~/.tessary/memory</code>; each
          project keeps its own in <code>.tessary/memory</code>.
        </>
      }
    >
      <form
        className={styles.column}
        aria-label="Remember something"
        onSubmit={(event) => {
          event.preventDefault();
          if (ready && !add.isPending) add.mutate();
        }}
      >
        <div className={styles.row}>
          <select className={styles.select} aria-label="Kind" value={kind} onChange={(event) => setKind(event.target.value)}>
            {MEMORY_KINDS.map((option) => (
              <option key={option} value={option}>
                {option}
              </option>
            ))}
          </select>
          <input
            className={`${styles.input} ${styles.grow}`}
            aria-label="Title"
            placeholder="Title"
            value={title}
            onChange={(event) => setTitle(event.target.value)}
          />
        </div>
        <textarea
          className={styles.textarea}
          aria-label="What should the agent remember?"
          placeholder="What should the agent remember?"
          rows={2}
          value={body}
          onChange={(event) => setBody(event.target.value)}
        />
        <div className={styles.row}>
          <button type="submit" className={styles.primary} disabled={!ready || add.isPending}>
            Remember
          </button>
          <button
            type="button"
            className={styles.button}
            title="Merge items that say the same thing"
            disabled={tidy.isPending}
            onClick={() => tidy.mutate()}
          >
            Tidy up
          </button>
          {tidy.isSuccess && (
            <span className={styles.dim}>{`${tidy.data.user.active} kept, ${tidy.data.user.superseded} merged`}</span>
          )}
        </div>
        <SectionError>{add.isError ? add.error.message : tidy.isError ? tidy.error.message : null}</SectionError>
      </form>
      {memory.isSuccess && <MemoryList items={memory.data.user ?? []} emptyText="Nothing remembered yet." />}
      <SectionError>{memory.isError ? memory.error.message : null}</SectionError>
    </SectionBox>
  );
}
