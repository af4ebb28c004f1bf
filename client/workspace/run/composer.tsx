import { useQuery } from '@tanstack/react-query';
import { Columns3, Send, Square, X } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { accountsView } from '../../core/settings/syncSetup';
import type { CodeSelection, WorkspaceWiring } from '../workspaceWiring';
import { EnginePicker } from './enginePicker';
import type { RunController, RunView } from './runController';
import styles from './runPanel.module.css';
import { usageLine, type UsageSums } from './runSums';

export { addUsage, costLine, noUsage, usageLine, type UsageSums } from './runSums';

/** "↳ path:line" or "↳ path:from–to". */
export function selectionLabel(selection: CodeSelection): string {
  const lines = selection.fromLine === selection.toLine ? `${selection.fromLine}` : `${selection.fromLine}–${selection.toLine}`;
  return `↳ ${selection.path}:${lines}`;
}

export interface ComposerProps {
  readonly controller: RunController;
  readonly view: RunView;
  readonly wiring: WorkspaceWiring;
  /** The usage of the visible events (they follow the scrub point), summed on the status line. */
  readonly usage: UsageSums;
  /** Sending returns the transcript to live. */
  readonly onSent: () => void;
}

/** Where the prompt is written, the engine chosen, and the run sent, compared, steered or cancelled. */
export function Composer({ controller, view, wiring, usage, onSent }: ComposerProps) {
  const [textValue, setText] = useState('');
  const box = useRef<HTMLTextAreaElement>(null);
  const accounts = useQuery(accountsView);
  const running = view.running;

  useEffect(() => box.current?.focus(), []);

  // Text that waited for a run that was never created comes back to the box.
  useEffect(() => {
    if (view.returned === null) return;
    const returned = view.returned.text;
    setText((current) => (current.trim() === '' ? returned : `${current}\n${returned}`));
    controller.takeReturned();
  }, [view.returned, controller]);

  const send = () => {
    const prompt = textValue.trim();
    if (prompt === '') return;
    setText('');
    onSent();
    if (running) {
      controller.steer(prompt);
      return;
    }
    void controller.start(prompt, wiring.codeSelection).finally(() => wiring.clearCodeSelection());
  };

  const compare = () => {
    const prompt = textValue.trim();
    if (prompt === '') return;
    wiring.openCompare(prompt, wiring.codeSelection);
    setText('');
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const { cost, cache } = usageLine(usage);
  const stateText = view.state === null ? 'idle' : view.state === 'queued' && wiring.installing ? 'waiting for the packages' : view.state;
  const placeholder = running
    ? 'Steer the agent…'
    : wiring.installing
      ? 'What should we build? (packages are still installing; the agent starts once they are in)'
      : 'What should we build?';
  const empty = textValue.trim() === '';

  return (
    <div className={styles.composer}>
      <div className={styles.status}>
        <span data-testid="run-status">
          {stateText}
          {view.runId !== null && ` · ${view.runId.slice(0, 8)}`}
        </span>
        <span title="Share of prompt tokens served from the provider's cache">
          {cost}
          {cache !== null && ` · ${cache}`}
        </span>
      </div>
      {accounts.data !== undefined && (
        <EnginePicker key={wiring.projectId} projectId={wiring.projectId} accounts={accounts.data} inCloud={wiring.inCloud} disabled={running} />
      )}
      {view.held.length > 0 && (
        <div className={styles.dim}>Sent once the run has started: {view.held.join(' · ')}</div>
      )}
      {wiring.codeSelection !== null && !running && (
        <div className={styles.selectionChip} title={wiring.codeSelection.text}>
          <span>{selectionLabel(wiring.codeSelection)}</span> <span className={styles.dim}>selection goes with your prompt</span>
          <button type="button" className={styles.iconButton} title="Don't send the selection" aria-label="Don't send the selection" onClick={wiring.clearCodeSelection}>
            <X size={12} />
          </button>
        </div>
      )}
      <div className={styles.inputRow}>
        <textarea
          ref={box}
          className={styles.textbox}
          rows={2}
          aria-label="Prompt"
          placeholder={placeholder}
          value={textValue}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className={styles.buttons}>
          <button type="button" className={styles.iconButton} title="Send" aria-label="Send" disabled={empty} onClick={send}>
            <Send size={14} />
          </button>
          <button
            type="button"
            className={styles.iconButton}
            title="Compare: run this prompt in several arms (engines / accounts) side by side"
            aria-label="Compare"
            disabled={running || empty}
            onClick={compare}
          >
            <Columns3 size={14} />
          </button>
          <button type="button" className={styles.iconButton} title="Cancel run" aria-label="Cancel run" disabled={!running} onClick={() => controller.cancel()}>
            <Square size={14} />
          </button>
        </div>
      </div>
    </div>
  );
}
