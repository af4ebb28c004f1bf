import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { Presence } from '../../core/motion/presence';
import type { WorkspaceWiring } from '../workspaceWiring';
import { ApprovalCard } from './approvalCard';
import { Composer } from './composer';
import { ContextBar } from './contextBar';
import { filesAtSeq } from './filesAtSeq';
import { RevertBar } from './revertBar';
import type { RunController } from './runController';
import { RunHistoryMenu } from './runHistoryMenu';
import styles from './runPanel.module.css';
import { RunScrubber } from './runScrubber';
import { emptyFold, foldEvents } from './runFold';
import { TranscriptList } from './transcriptList';
import { rowSource } from './transcriptItems';
import { useRunView } from './useRunView';

/** How many of the events (in `seq` order) are at or before `point`. */
function countUpTo(events: readonly RunEvent[], point: number): number {
  let count = 0;
  while (count < events.length && (events[count] as RunEvent).seq <= point) count += 1;
  return count;
}

interface Marker {
  readonly runId: string | null;
  readonly seq: number;
}

/** A callback that stays the same function while always calling the latest `work`. */
function useSteady<A extends unknown[], R>(work: (...args: A) => R): (...args: A) => R {
  const latest = useRef(work);
  useLayoutEffect(() => {
    latest.current = work;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

/** The run panel: the transcript of the current and earlier runs over the composer. */
export function RunPanel({ controller, wiring }: { controller: RunController; wiring: WorkspaceWiring }) {
  const { view, burst } = useRunView(controller);
  const [point, setPoint] = useState<number | null>(null);
  const [marker, setMarker] = useState<Marker | null>(null);

  const { events } = view;
  const eventCount = events.length;
  const lastSeq = events.at(-1)?.seq ?? -1;
  const live = point === null;

  const scrub = useSteady((next: number | null) => {
    setPoint(next);
    setMarker({ runId: view.runId, seq: lastSeq });
    wiring.setReplaySnapshot(next === null ? null : filesAtSeq(events, next));
  });
  const toLive = useSteady(() => {
    if (point !== null) scrub(null);
    else setMarker({ runId: view.runId, seq: lastSeq });
  });

  // Events are in `seq` order, so the visible ones are the first `visibleCount`. While live the view's own
  // fold is shown; a scrub point folds the visible events once.
  const visibleCount = point === null ? eventCount : countUpTo(events, point);
  // The events up to a point stay the same while the run shown is the same: a live run does not fold them again.
  const scrubbed = useMemo(
    () => (point === null ? null : foldEvents(emptyFold(), events.slice(0, visibleCount))),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [view.epoch, point, visibleCount],
  );
  const shownFold = scrubbed ?? view.fold;
  const items = useMemo(() => rowSource(shownFold.rows), [shownFold.rows]);
  const { usage, context } = shownFold;
  const { ratings, edits: hasEdits } = view.fold;
  // Rows shown by a burst never rise in, also not when a later update renders them again.
  const [burstFloor, setBurstFloor] = useState<Marker>({ runId: null, seq: -1 });
  const floor = burstFloor.runId === view.runId ? burstFloor.seq : -1;
  if (burst && live && lastSeq > floor) setBurstFloor({ runId: view.runId, seq: lastSeq });
  const freshAbove = live
    ? Math.max(view.liveFrom, floor, marker !== null && marker.runId === view.runId ? marker.seq : -1)
    : Infinity;

  const record = useCallback((event: RunEvent) => controller.record(event), [controller]);
  const refreshEarlier = useCallback((id: string) => controller.refreshRun(id), [controller]);
  const openRun = useSteady((id: string) => {
    toLive();
    void controller.open(id);
  });
  const filesChanged = useSteady(() => {
    toLive();
    wiring.filesReverted();
  });
  // A finished run has no stream: it is opened again so that the undo the agent logged shows.
  const reverted = useSteady(() => {
    if (view.runId !== null && !view.running) void controller.open(view.runId);
  });

  // Another run shown: the scrub point belonged to the one before.
  const shownRun = useRef(view.runId);
  useEffect(() => {
    if (shownRun.current === view.runId) return;
    shownRun.current = view.runId;
    if (point !== null) scrub(null);
  }, [view.runId, point, scrub]);

  return (
    <div className={styles.panel}>
      <RunHistoryMenu history={view.history} current={view.runId} onChoose={openRun} />
      <RunScrubber events={events} point={point} visible={visibleCount} onScrub={scrub} />
      {view.runId !== null && !view.running && hasEdits && <RevertBar key={view.runId} runId={view.runId} afterSeq={point} onFilesChanged={filesChanged} onReverted={reverted} />}
      <ContextBar context={context} />
      <TranscriptList
        runId={view.runId}
        running={view.running}
        items={items}
        itemCount={items.length}
        rowsIdentity={scrubbed ?? view.epoch}
        ratings={ratings}
        freshAbove={freshAbove}
        liveFrom={live ? view.liveFrom : Infinity}
        burstUpTo={floor}
        live={live}
        eventCount={eventCount}
        prompt={view.prompt}
        earlier={view.earlier}
        olderHidden={view.olderHidden}
        onRated={record}
        onRatedEarlier={refreshEarlier}
        onReplay={openRun}
        footer={
          <Presence enter="rise" exit="expand">
            {view.pending !== null && live && <ApprovalCard pending={view.pending} onAnswer={(allowed) => controller.approve(allowed)} />}
          </Presence>
        }
      />
      <Composer controller={controller} view={view} wiring={wiring} usage={usage} onSent={toLive} />
    </div>
  );
}
