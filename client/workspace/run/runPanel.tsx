import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { Presence } from '../../core/motion/presence';
import type { WorkspaceWiring } from '../workspaceWiring';
import { ApprovalCard } from './approvalCard';
import { Composer } from './composer';
import { ContextBar } from './contextBar';
import { filesAtSeq } from './filesAtSeq';
import { RevertBar } from './revertBar';
import type { EarlierRun, RunController } from './runController';
import { RunHistoryMenu } from './runHistoryMenu';
import styles from './runPanel.module.css';
import { RunScrubber } from './runScrubber';
import { TranscriptRow } from './transcriptRow';
import { ratingsOf, transcriptItems } from './transcriptItems';
import { useRunView } from './useRunView';

interface Marker {
  readonly runId: string | null;
  readonly seq: number;
}

function EarlierRunBlock({ run, onReplay, onRated }: { run: EarlierRun; onReplay: (id: string) => void; onRated: (id: string) => void }) {
  const items = useMemo(() => transcriptItems(run.events), [run.events]);
  const ratings = useMemo(() => ratingsOf(run.events), [run.events]);
  const rated = useCallback(() => onRated(run.id), [onRated, run.id]);
  return (
    <div className={styles.earlier}>
      <div className={styles.promptCard}>
        <div>{run.prompt}</div>
        <div className={styles.dim}>
          {new Date(run.createdAt).toLocaleString()}{' '}
          <button type="button" className={styles.link} title="Open this run to scrub through it and undo it" onClick={() => onReplay(run.id)}>
            replay this run
          </button>
        </div>
      </div>
      {items.map((item) => (
        <TranscriptRow key={`${run.id}:${item.seq}`} item={item} runId={run.id} fresh={false} live={false} rating={ratings.get(item.seq)} onRated={rated} />
      ))}
      <hr className={styles.separator} />
    </div>
  );
}

/** The run panel: the transcript of the current and earlier runs over the composer. */
export function RunPanel({ controller, wiring }: { controller: RunController; wiring: WorkspaceWiring }) {
  const view = useRunView(controller);
  const [point, setPoint] = useState<number | null>(null);
  const [marker, setMarker] = useState<Marker | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  const { events } = view;
  const eventCount = events.length;
  const lastSeq = events.at(-1)?.seq ?? -1;
  const live = point === null;

  const scrub = useCallback(
    (next: number | null) => {
      setPoint(next);
      setMarker({ runId: view.runId, seq: lastSeq });
      wiring.setReplaySnapshot(next === null ? null : filesAtSeq(events, next));
    },
    [view.runId, lastSeq, events, wiring],
  );
  const toLive = useCallback(() => {
    if (point !== null) scrub(null);
    else setMarker({ runId: view.runId, seq: lastSeq });
  }, [point, scrub, view.runId, lastSeq]);

  // The list of events grows in place; the count says when it changed.
  const visible = useMemo(
    () => (point === null ? events.slice(0, eventCount) : events.filter((entry) => entry.seq <= point)),
    [events, eventCount, point],
  );
  const items = useMemo(() => transcriptItems(visible), [visible]);
  const ratings = useMemo(() => ratingsOf(events.slice(0, eventCount)), [events, eventCount]);
  const freshAbove = live ? Math.max(view.liveFrom, marker !== null && marker.runId === view.runId ? marker.seq : -1) : Infinity;

  const record = useCallback((event: RunEvent) => controller.record(event), [controller]);
  const refreshEarlier = useCallback((id: string) => controller.refreshRun(id), [controller]);
  const openRun = useCallback(
    (id: string) => {
      toLive();
      void controller.open(id);
    },
    [controller, toLive],
  );
  const filesChanged = useCallback(() => {
    toLive();
    wiring.filesReverted();
  }, [toLive, wiring]);
  // A finished run has no stream: it is opened again so that the undo the agent logged shows.
  const reverted = useCallback(() => {
    if (view.runId !== null && !view.running) void controller.open(view.runId);
  }, [controller, view.runId, view.running]);

  useLayoutEffect(() => {
    if (!live) return;
    const element = scroller.current;
    if (element !== null) element.scrollTop = element.scrollHeight;
  }, [live, eventCount, view.earlier.length, view.runId]);

  // Another run shown: the scrub point belonged to the one before.
  const shownRun = useRef(view.runId);
  useEffect(() => {
    if (shownRun.current === view.runId) return;
    shownRun.current = view.runId;
    if (point !== null) scrub(null);
  }, [view.runId, point, scrub]);

  // eventCount stands for the in-place appends
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const hasEdits = useMemo(() => events.some((entry) => entry.event.type === 'fragment_update'), [events, eventCount]);
  const lastIndex = items.length - 1;

  return (
    <div className={styles.panel}>
      <RunHistoryMenu history={view.history} current={view.runId} onChoose={openRun} />
      <RunScrubber events={events} point={point} visible={visible.length} onScrub={scrub} />
      {view.runId !== null && !view.running && hasEdits && <RevertBar key={view.runId} runId={view.runId} afterSeq={point} onFilesChanged={filesChanged} onReverted={reverted} />}
      <ContextBar events={visible} eventCount={visible.length} />
      <div className={styles.transcript} ref={scroller} data-testid="transcript">
        {eventCount === 0 && view.earlier.length === 0 && view.prompt === null && (
          <div className={styles.hint}>Describe what to build. The agent edits files in this project; risky actions ask first.</div>
        )}
        {view.olderHidden > 0 && (
          <div className={styles.hint}>
            {view.olderHidden} {view.olderHidden === 1 ? 'older run is' : 'older runs are'} in the history menu above
          </div>
        )}
        {view.earlier.map((run) => (
          <EarlierRunBlock key={run.id} run={run} onReplay={openRun} onRated={refreshEarlier} />
        ))}
        {view.prompt !== null && <div className={styles.promptCard}>{view.prompt}</div>}
        {items.map((item, at) => (
          <TranscriptRow
            key={item.seq}
            item={item}
            runId={view.runId}
            fresh={item.seq > freshAbove}
            live={at === lastIndex && live && view.running}
            rating={ratings.get(item.seq)}
            onRated={record}
          />
        ))}
        <Presence enter="rise" exit="expand">
          {view.pending !== null && live && <ApprovalCard pending={view.pending} onAnswer={(allowed) => controller.approve(allowed)} />}
        </Presence>
      </div>
      <Composer controller={controller} view={view} wiring={wiring} visibleEvents={visible} onSent={toLive} />
    </div>
  );
}
