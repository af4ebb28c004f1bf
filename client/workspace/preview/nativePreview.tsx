import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Camera, ExternalLink, Smartphone } from 'lucide-react';
import { useEffect, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { BuildStatus } from '../../core/agent/api/projectTypes';
import { enginePages } from '../../core/host/enginePages';
import { openExternal } from '../../core/host/openExternal';
import { checkStatus, missingToolchain, NATIVE_TEXTS, type MissingToolchain, type NativeKind } from './nativeTexts';
import styles from './preview.module.css';

const TOOLCHAINS_FRESH_MS = 60_000;
const BUILD_POLL_MS = 3000;

const BUILD_TIP =
  'Build the Android app and install it on the headset plugged in over USB (Quest, Meta VR Glasses, Android XR, XREAL). ' +
  'Without a headset, the app lands in Builds/.';

export interface NativePreviewProps {
  readonly projectId: string;
  readonly kind: NativeKind;
  /** The project's packages are pending or being installed. */
  readonly installing: boolean;
}

function isBuilding(status: BuildStatus | undefined): boolean {
  return status?.state === 'building' || status?.state === 'installing';
}

/** A picture with its object address, released when it is replaced or the pane goes. */
interface Picture {
  readonly address: string;
  readonly check: string;
}

/**
 * The preview of a Unity, Unreal or Vision Pro project: single pictures rendered by the engine on request,
 * the project opened in the engine's editor, and (for Android headsets) the app built and installed.
 */
export function NativePreview({ projectId, kind, installing }: NativePreviewProps) {
  const texts = NATIVE_TEXTS[kind];
  const toolchains = useQuery({
    queryKey: agentKeys.toolchains(),
    queryFn: () => agentApi.toolchains(),
    staleTime: TOOLCHAINS_FRESH_MS,
  });
  const missing = toolchains.data === undefined ? null : missingToolchain(kind, toolchains.data, enginePages());
  const ready = toolchains.data !== undefined && missing === null;

  const [picture, setPicture] = useState<Picture | null>(null);
  useEffect(() => (picture === null ? undefined : () => URL.revokeObjectURL(picture.address)), [picture]);

  const capture = useMutation({
    mutationFn: () => agentApi.projects.capture(projectId),
    onSuccess: (made) => setPicture({ address: URL.createObjectURL(made.image), check: made.check }),
  });
  const openEditor = useMutation({ mutationFn: () => agentApi.projects.openEditor(projectId) });

  const pictureLabel = capture.isPending ? (picture === null ? texts.firstPicture : 'Rendering…') : texts.pictureButton;
  const check = picture === null ? null : checkStatus(picture.check);
  // Each call clears the other's failure when it starts, so at most one is shown: the latest.
  const failure = capture.error ?? openEditor.error;
  const slow = capture.isPending && picture === null;

  return (
    <div className={styles.preview}>
      <div className={`${styles.toolbar} ${styles.nativeBar}`} role="toolbar" aria-label="Native preview">
        <span className={styles.xr} title={texts.labelTip}>
          {texts.label}
        </span>
        <button
          type="button"
          className={styles.tool}
          disabled={capture.isPending || installing || !ready}
          onClick={() => {
            openEditor.reset();
            capture.mutate();
          }}
        >
          <Camera size={12} /> {pictureLabel}
        </button>
        <button
          type="button"
          className={styles.tool}
          title={`Open the project in ${texts.editor}`}
          disabled={!ready || openEditor.isPending}
          onClick={() => {
            capture.reset();
            openEditor.mutate();
          }}
        >
          <ExternalLink size={12} /> Open in {texts.editor}
        </button>
        {texts.buildsForHeadset && <BuildControl projectId={projectId} disabled={!ready || installing} />}
        {slow ? (
          <span className={styles.nativeStatus}>{texts.slowNotice}</span>
        ) : (
          check !== null &&
          failure === null && (
            <span className={check.failed ? styles.nativeError : styles.nativeStatus} role={check.failed ? 'alert' : undefined}>
              {check.text}
            </span>
          )
        )}
        {failure !== null && (
          <span className={styles.nativeError} role="alert">
            {failure.message}
          </span>
        )}
      </div>
      <div className={styles.nativeBody}>
        {picture !== null ? (
          <figure className={styles.nativePicture}>
            <img src={picture.address} alt={texts.pictureDescription} />
            <figcaption>{texts.pictureDescription}</figcaption>
          </figure>
        ) : (
          <p className={styles.nativeNote}>
            {toolchains.data === undefined ? (
              toolchains.isError ? (
                toolchains.error.message
              ) : (
                '…'
              )
            ) : missing !== null ? (
              <MissingText missing={missing} />
            ) : installing ? (
              `The project is being built for the first time${texts.firstBuildClause}. The preview is ready after that.`
            ) : (
              texts.hint
            )}
          </p>
        )}
      </div>
    </div>
  );
}

function MissingText({ missing }: { missing: MissingToolchain }) {
  const { link } = missing;
  return (
    <>
      {missing.before}
      {link !== undefined && (
        <a
          href={link.address}
          onClick={(event) => {
            event.preventDefault();
            void openExternal(link.address);
          }}
        >
          {link.text}
        </a>
      )}
      {missing.after}
    </>
  );
}

/** " Build for headset", its state while the agent builds and installs, and what the last build said. */
function BuildControl({ projectId, disabled }: { projectId: string; disabled: boolean }) {
  const queryClient = useQueryClient();
  const status = useQuery({
    queryKey: agentKeys.headsetBuild(projectId),
    queryFn: () => agentApi.projects.buildStatus(projectId),
    refetchInterval: (query) => (isBuilding(query.state.data) ? BUILD_POLL_MS : false),
  });
  const build = useMutation({
    mutationFn: () => agentApi.projects.build(projectId, true),
    onSettled: () => queryClient.invalidateQueries({ queryKey: agentKeys.headsetBuild(projectId) }),
  });
  const state = status.data?.state ?? 'idle';
  const running = isBuilding(status.data);
  const label = state === 'building' ? 'Building…' : state === 'installing' ? 'Installing…' : 'Build for headset';
  const message = state === 'idle' ? '' : (status.data?.message ?? '');

  return (
    <>
      <button
        type="button"
        className={styles.tool}
        title={BUILD_TIP}
        disabled={disabled || build.isPending || running}
        onClick={() => build.mutate()}
      >
        <Smartphone size={12} /> {label}
      </button>
      {message !== '' && (
        <span className={state === 'failed' ? styles.nativeError : styles.nativeStatus} title={message}>
          {message}
        </span>
      )}
      {build.isError && (
        <span className={styles.nativeError} role="alert">
          {build.error.message}
        </span>
      )}
    </>
  );
}
