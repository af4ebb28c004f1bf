import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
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
import { TranscriptList } from './transcriptList';
import { itemSource, ratingsOf, TranscriptItemsBuilder, transcriptItems } from './transcriptItems';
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

/** The run panel: the transcript of the current and earlier runs over the composer. */
export function RunPanel({ controller, wiring }: { controller: RunController; wiring: WorkspaceWiring }) {
  const view = useRunView(controller);
  const [point, setPoint] = useState<number | null>(null);
  const [marker, setMarker] = useState<Marker | null>(null);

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

  // Events are in `seq` order, so the visible ones are the first `visibleCount`. The list grows in place;
  // the count says when it changed.
  const visibleCount = point === null ? eventCount : countUpTo(events, point);
  const [builder] = useState(() => new TranscriptItemsBuilder());
  const scrubbedItems = useMemo(
    () => (point === null ? null : itemSource(transcriptItems(events.slice(0, visibleCount)))),
    [events, point, visibleCount],
  );
  const items = scrubbedItems ?? builder.update(events, eventCount);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const ratings = useMemo(() => ratingsOf(events), [events, eventCount]);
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

  return (
    <div className={styles.panel}>
      <RunHistoryMenu history={view.history} current={view.runId} onChoose={openRun} />
      <RunScrubber events={events} point={point} visible={visibleCount} onScrub={scrub} />
      {view.runId !== null && !view.running && hasEdits && <RevertBar key={view.runId} runId={view.runId} afterSeq={point} onFilesChanged={filesChanged} onReverted={reverted} />}
      <ContextBar events={events} eventCount={visibleCount} />
      <TranscriptList
        runId={view.runId}
        running={view.running}
        items={items}
        itemCount={items.length}
        ratings={ratings}
        freshAbove={freshAbove}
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
      <Composer controller={controller} view={view} wiring={wiring} visibleEvents={events} visibleCount={visibleCount} onSent={toLive} />
    </div>
  );
}
