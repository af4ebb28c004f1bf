import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import styles from './files.module.css';

const MEMORY_POLL_MS = 10_000;
const TITLE_CHARS = 60;

/** The project's memory items, and a field to add one. */
export function MemoryBox({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  const [text, setText] = useState('');
  const memory = useQuery({
    queryKey: agentKeys.memory(projectId),
    queryFn: () => agentApi.memory.list(projectId),
    refetchInterval: MEMORY_POLL_MS,
  });
  const add = useMutation({
    mutationFn: (body: string) =>
      agentApi.memory.add(
        { scope: 'project', kind: 'convention', title: body.slice(0, TITLE_CHARS), body },
        projectId,
      ),
    onSuccess: () => {
      setText('');
      return queryClient.invalidateQueries({ queryKey: agentKeys.memory(projectId) });
    },
  });
  const items = memory.data?.project ?? [];
  return (
    <section className={styles.memory} aria-label="Project memory">
      <h2 className={styles.memoryHeading}>Project memory · {items.length}</h2>
      {memory.isSuccess && items.length === 0 && <p className={styles.dim}>Nothing saved about this project yet.</p>}
      <ul className={styles.memoryItems}>
        {items.map((item) => (
          <li key={item.id} title={item.body}>
            {item.title}
          </li>
        ))}
      </ul>
      {memory.isError && <p className={styles.error}>{memory.error.message}</p>}
      <input
        className={styles.field}
        placeholder="Remember about this project…"
        value={text}
        disabled={add.isPending}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && text.trim() !== '') add.mutate(text);
        }}
      />
      {add.isError && <p className={styles.error}>{add.error.message}</p>}
    </section>
  );
}
