import { useMutation, useQueryClient } from '@tanstack/react-query';
import { Download, X } from 'lucide-react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { captureFileName } from './captureText';
import { downloadPicture, pictureAsPng } from './pictureFiles';
import { PictureModal } from './pictureModal';
import styles from './captures.module.css';

const COVER_TOOLTIP = 'Lists and your published app show this picture. It can be changed once in ten seconds.';

/** Marks the reads that a new, changed or removed picture makes out of date. */
export function usePicturesChanged(projectId: string): () => void {
  const queryClient = useQueryClient();
  return () => {
    void queryClient.invalidateQueries({ queryKey: agentKeys.captures(projectId) });
    void queryClient.invalidateQueries({ queryKey: agentKeys.cover(projectId) });
  };
}

/** Makes a picture the project's picture: as a PNG of the same size, through the agent. */
export function useSetCover(projectId: string, picture: string | Blob | undefined) {
  const changed = usePicturesChanged(projectId);
  return useMutation({
    mutationFn: async () => {
      if (picture === undefined) return;
      await agentApi.captures.setCover(projectId, await pictureAsPng(picture));
    },
    onSuccess: changed,
  });
}

/** "Use as the project's picture", which stays done once the picture is the cover. */
export function CoverButton({ cover }: { cover: ReturnType<typeof useSetCover> }) {
  return (
    <button
      type="button"
      className={styles.primary}
      title={COVER_TOOLTIP}
      disabled={cover.isPending || cover.isSuccess}
      onClick={() => cover.mutate()}
    >
      {cover.isSuccess ? "It is the project's picture" : "Use as the project's picture"}
    </button>
  );
}

export interface CaptureDialogProps {
  projectId: string;
  projectName: string;
  publishedUrl: string | undefined;
  /** The picture as the frame sent it, a JPEG data address. */
  jpeg: string;
  onClose(): void;
  onTakeAgain(): void;
}

/**
 * A fresh picture of the preview and what can become of it: the project's picture, a kept capture, or a
 * download. Each action holds its own after-state, so a new picture needs a new dialog.
 */
export function CaptureDialog({ projectId, projectName, publishedUrl, jpeg, onClose, onTakeAgain }: CaptureDialogProps) {
  const changed = usePicturesChanged(projectId);
  const cover = useSetCover(projectId, jpeg);
  const keep = useMutation({ mutationFn: () => agentApi.captures.save(projectId, jpeg), onSuccess: changed });
  return (
    <PictureModal label="A capture of the preview" onClose={onClose}>
      <button type="button" className={styles.close} title="Close without keeping it" aria-label="Close without keeping it" onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
      <h2 className={styles.dialogHeading}>Capture</h2>
      <img src={jpeg} alt="What the preview showed" className={styles.picture} />
      <p className={styles.line}>What you saw in the preview, 1280 × 720. Not right? Move in the preview and take it again.</p>
      <div className={styles.actions}>
        <CoverButton cover={cover} />
        <button type="button" className={styles.button} disabled={keep.isPending || keep.isSuccess} onClick={() => keep.mutate()}>
          {keep.isSuccess ? 'Kept in Captures' : 'Keep in Captures'}
        </button>
        <button
          type="button"
          className={styles.button}
          onClick={() => downloadPicture(jpeg, captureFileName(projectName, new Date()))}
        >
          <Download size={14} aria-hidden /> Download
        </button>
        <button type="button" className={styles.button} onClick={onTakeAgain}>
          Take it again
        </button>
        <button type="button" className={styles.button} onClick={onClose}>
          Close
        </button>
      </div>
      {cover.isSuccess && publishedUrl !== undefined && (
        <p className={styles.line}>Your published app shows it the next time you publish.</p>
      )}
      {cover.isError && (
        <p role="alert" className={styles.warning}>
          {cover.error.message}
        </p>
      )}
      {keep.isError && (
        <p role="alert" className={styles.warning}>
          {keep.error.message}
        </p>
      )}
    </PictureModal>
  );
}
