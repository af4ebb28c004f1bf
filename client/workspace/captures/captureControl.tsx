import { useMutation } from '@tanstack/react-query';
import { Camera } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import type { FrameChannel } from '../preview/frameMessages';
import { CaptureDialog } from './captureDialog';
import styles from './captures.module.css';

/** How long the frame has to answer a picture request before its page is taken to lack the picture tool. */
export const PICTURE_TIMEOUT_MS = 2500;

export const CAPTURE_TOOLTIP = 'Take a picture of what the preview shows now: keep it, share it, or make it the project\'s picture';

export interface CaptureControlProps {
  /** The frame of the current preview generation. */
  channel: FrameChannel;
  projectId: string;
  projectName: string;
  /** The published app's address, when the project is published. */
  publishedUrl: string | undefined;
}

type Request = 'idle' | 'waiting' | 'outdated';

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/**
 * "Capture" in the preview's toolbar: asks the frame for a picture and opens the capture dialog with it.
 * A frame that stays silent runs a page made before the picture tool existed; the control then offers to
 * add the tool and loads the page again.
 */
export function CaptureControl({ channel, projectId, projectName, publishedUrl }: CaptureControlProps) {
  const [request, setRequest] = useState<Request>('idle');
  const [postError, setPostError] = useState<string | null>(null);
  // Each picture gets its own dialog (by key), so that nothing done with the last one shows as done.
  const [picture, setPicture] = useState<{ jpeg: string; serial: number } | null>(null);
  const timer = useRef<number | null>(null);
  const serial = useRef(0);

  const stopTimer = () => {
    if (timer.current === null) return false;
    window.clearTimeout(timer.current);
    timer.current = null;
    return true;
  };

  useEffect(() => {
    const unsubscribe = channel.subscribe((message) => {
      // Only an answer to a request still waiting counts; a late one after the timeout is not a picture the
      // user is still waiting for.
      if (message.op !== 'picture' || timer.current === null) return;
      window.clearTimeout(timer.current);
      timer.current = null;
      setRequest('idle');
      if (message.jpeg !== undefined && message.jpeg !== '') {
        serial.current += 1;
        setPicture({ jpeg: message.jpeg, serial: serial.current });
      }
    });
    return () => {
      unsubscribe();
      // A request made to the frame of an earlier generation will never be answered by this one.
      if (timer.current !== null) {
        window.clearTimeout(timer.current);
        timer.current = null;
        setRequest('idle');
      }
    };
  }, [channel]);

  const updateTools = useMutation({
    mutationFn: () => agentApi.captures.updateTools(projectId),
    onSuccess: () => {
      setRequest('idle');
      channel.reload();
    },
  });

  const capture = () => {
    stopTimer();
    setPostError(null);
    updateTools.reset();
    setRequest('waiting');
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setRequest('outdated');
    }, PICTURE_TIMEOUT_MS);
    try {
      channel.post({ op: 'picture' });
    } catch (failure) {
      stopTimer();
      setRequest('idle');
      setPostError(messageOf(failure));
    }
  };

  const error = updateTools.isError ? updateTools.error.message : postError;
  return (
    <div className={styles.control}>
      <button
        type="button"
        className={styles.button}
        title={CAPTURE_TOOLTIP}
        disabled={request === 'waiting'}
        onClick={capture}
      >
        <Camera size={14} aria-hidden /> Capture
      </button>
      {request === 'outdated' && (
        <span className={styles.outdated}>
          This project&apos;s preview cannot take pictures yet.{' '}
          <button
            type="button"
            className={styles.button}
            disabled={updateTools.isPending}
            onClick={() => updateTools.mutate()}
          >
            {updateTools.isPending ? 'Updating…' : 'Update it'}
          </button>
        </span>
      )}
      {error !== null && (
        <span role="alert" className={styles.warning}>
          {error}
        </span>
      )}
      {picture !== null && (
        <CaptureDialog
          key={picture.serial}
          projectId={projectId}
          projectName={projectName}
          publishedUrl={publishedUrl}
          jpeg={picture.jpeg}
          onClose={() => setPicture(null)}
          onTakeAgain={() => {
            setPicture(null);
            capture();
          }}
        />
      )}
    </div>
  );
}
