import { useMutation } from '@tanstack/react-query';
import { Download, Trash2 } from 'lucide-react';
import { agentApi } from '../../core/agent/api/agentApi';
import type { KeptCapture } from '../../core/agent/api/projectTypes';
import { CoverButton, usePicturesChanged, useSetCover } from './captureDialog';
import { captureFileName, captureSizeText, captureTimeText } from './captureText';
import { useObjectUrl } from './objectUrl';
import { downloadPicture } from './pictureFiles';
import { PictureModal } from './pictureModal';
import styles from './captures.module.css';

export interface CaptureViewerProps {
  projectId: string;
  projectName: string;
  capture: KeptCapture;
  /** The stored JPEG, already read for its thumbnail. */
  picture: Blob;
  onClose(): void;
}

/** One kept capture at full size, with its download, the cover choice and its removal. */
export function CaptureViewer({ projectId, projectName, capture, picture, onClose }: CaptureViewerProps) {
  const url = useObjectUrl(picture);
  const changed = usePicturesChanged(projectId);
  const cover = useSetCover(projectId, picture);
  const remove = useMutation({
    mutationFn: () => agentApi.captures.remove(projectId, capture.name),
    onSuccess: () => {
      changed();
      onClose();
    },
  });
  const taken = captureTimeText(capture.at);
  return (
    <PictureModal label="A capture" onClose={onClose}>
      {url !== null && <img src={url} alt={`The capture of ${taken}`} className={styles.picture} />}
      <p className={styles.line}>
        {taken} · {captureSizeText(capture.bytes)}
      </p>
      <div className={styles.actions}>
        <button
          type="button"
          className={styles.button}
          onClick={() => downloadPicture(picture, captureFileName(projectName, capture.at))}
        >
          <Download size={14} aria-hidden /> Download
        </button>
        <CoverButton cover={cover} />
        <button
          type="button"
          className={styles.button}
          disabled={remove.isPending}
          onClick={() => {
            if (window.confirm('Remove this capture?')) remove.mutate();
          }}
        >
          <Trash2 size={14} aria-hidden /> Remove
        </button>
        <button type="button" className={styles.button} onClick={onClose}>
          Close
        </button>
      </div>
      {cover.isError && (
        <p role="alert" className={styles.warning}>
          {cover.error.message}
        </p>
      )}
      {remove.isError && (
        <p role="alert" className={styles.warning}>
          {remove.error.message}
        </p>
      )}
    </PictureModal>
  );
}
