import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { fixtureDocument, fixturePath, readFixture, savedStatus, FIXTURE_FOLDER, type ReplayPlan } from './fixtures';
import type { FrameChannel, FromFrame } from './frameMessages';
import { loadPicture, pictureCheck } from './pictureCheck';
import { sceneCheck } from './sceneCheck';

/**
 * idle; recording (Record pressed); saving (Stop & save pressed, until the recording is written);
 * replaying (a fixture chosen, from reading its file until the frame reports the replay's end).
 */
export type RecorderPhase = 'idle' | 'recording' | 'saving' | 'replaying';

export interface FixtureRecorder {
  readonly phase: RecorderPhase;
  readonly status: string;
  record(): void;
  stop(): void;
  /** Replays the fixture at this path under the fixture folder. */
  replay(name: string): void;
}

/**
 * Records XR play-throughs in the preview as fixtures of the project, and replays them against their golden
 * scene and picture. Every step that waits (a file written or read, a replay, a picture decoded) checks on
 * its return that nothing else has happened since, so a late answer never overwrites a newer state.
 */
export function useFixtureRecorder(projectId: string, channel: FrameChannel): FixtureRecorder {
  const queryClient = useQueryClient();
  const [phase, setPhaseState] = useState<RecorderPhase>('idle');
  const [status, setStatus] = useState('');
  const phaseRef = useRef<RecorderPhase>('idle');
  const step = useRef(0);
  const plan = useRef<ReplayPlan | null>(null);
  /** A finished recording is being written: the frame has nothing more to say about it. */
  const writing = useRef(false);

  /** Moves to a phase; returns the number of the step that begins, for later answers to check against. */
  const enter = useCallback((next: RecorderPhase) => {
    phaseRef.current = next;
    setPhaseState(next);
    step.current += 1;
    return step.current;
  }, []);

  const save = useCallback(
    async (message: Extract<FromFrame, { op: 'recording' }>) => {
      const mine = step.current;
      const now = new Date();
      const path = fixturePath(now);
      const fixture = fixtureDocument(message, now);
      writing.current = true;
      try {
        await agentApi.projects.writeFile(projectId, path, JSON.stringify(fixture));
      } catch (error) {
        writing.current = false;
        if (step.current !== mine) return;
        enter('idle');
        setStatus(error instanceof Error ? error.message : String(error));
        return;
      }
      writing.current = false;
      void queryClient.invalidateQueries({ queryKey: agentKeys.files(projectId) });
      if (step.current !== mine) return;
      enter('idle');
      setStatus(savedStatus(path, fixture));
    },
    [projectId, queryClient, enter],
  );

  const finishReplay = useCallback(
    async (message: Extract<FromFrame, { op: 'replayed' }>) => {
      const mine = enter('idle');
      const fixture = plan.current;
      plan.current = null;
      const checks: string[] = [];
      if (fixture?.scene && message.scene) checks.push(sceneCheck(fixture.scene, message.scene).text);
      if (fixture?.golden && message.screenshot) {
        const result = await pictureCheck(fixture.golden, message.screenshot, loadPicture);
        if (step.current !== mine) return;
        checks.push(result.text);
      }
      setStatus(checks.length > 0 ? checks.join(' · ') : 'replay finished (fixture has no golden scene/image)');
    },
    [enter],
  );

  useEffect(
    () =>
      channel.subscribe((message) => {
        switch (message.op) {
          case 'recording':
            if (phaseRef.current !== 'saving' && phaseRef.current !== 'recording') return;
            if (message.recording === undefined || message.recording === null) {
              enter('idle');
              setStatus('The preview sent no recording.');
              return;
            }
            enter('saving');
            void save(message);
            return;
          case 'replayed':
            if (phaseRef.current !== 'replaying' || plan.current === null) return;
            void finishReplay(message);
            return;
          case 'ready':
            // The page announces itself when it loads: a page that loaded again mid-way has forgotten the
            // recording or replay it was doing, and would never answer for it.
            if (phaseRef.current === 'recording' || (phaseRef.current === 'saving' && !writing.current)) {
              enter('idle');
              setStatus('The preview reloaded; nothing was recorded.');
            } else if (phaseRef.current === 'replaying' && plan.current !== null) {
              enter('idle');
              plan.current = null;
              setStatus('The preview reloaded; the replay did not finish.');
            }
            return;
          case 'error':
            enter('idle');
            plan.current = null;
            setStatus(message.message || 'error');
            return;
          default:
            return;
        }
      }),
    [channel, enter, save, finishReplay],
  );

  const record = useCallback(() => {
    if (phaseRef.current !== 'idle') return;
    setStatus('');
    enter('recording');
    channel.post({ op: 'record' });
  }, [channel, enter]);

  const stop = useCallback(() => {
    if (phaseRef.current !== 'recording') return;
    enter('saving');
    channel.post({ op: 'stop' });
  }, [channel, enter]);

  const replay = useCallback(
    (name: string) => {
      if (phaseRef.current !== 'idle') return;
      const mine = enter('replaying');
      plan.current = null;
      void agentApi.projects.readFile(projectId, `${FIXTURE_FOLDER}${name}`).then(
        (file) => {
          if (step.current !== mine) return;
          const read = readFixture(name, file.content);
          if ('refused' in read) {
            enter('idle');
            setStatus(read.refused);
            return;
          }
          plan.current = read;
          setStatus(`replaying ${name}`);
          channel.post({ op: 'replay', recording: read.recording, options: read.options });
        },
        (error: unknown) => {
          if (step.current !== mine) return;
          enter('idle');
          setStatus(error instanceof Error ? error.message : String(error));
        },
      );
    },
    [projectId, channel, enter],
  );

  return { phase, status, record, stop, replay };
}
