import type { Asset } from '../../core/agent/api/projectTypes';
import { useAssetUrl } from './assetBlob';
import { extensionOf, previewKind } from './assetGroups';
import { ModelPreview } from './modelPreview';
import { assetSizeText } from './sizeText';
import styles from './assets.module.css';

/** The selected asset at the top of the tab: the model, picture, sound or video itself where it can be shown. */
export function AssetPreview({ projectId, asset }: { projectId: string; asset: Asset }) {
  const kind = previewKind(asset);
  const needsBytes = kind === 'picture' || kind === 'audio' || kind === 'video';
  const url = useAssetUrl(projectId, asset.path, needsBytes);
  return (
    <figure className={styles.preview}>
      {kind === 'model' && <ModelPreview projectId={projectId} path={asset.path} />}
      {kind === 'picture' && url !== null && <img src={url} alt={asset.path} className={styles.media} />}
      {kind === 'audio' && url !== null && <audio src={url} controls className={styles.media} />}
      {kind === 'video' && url !== null && <video src={url} controls className={styles.media} />}
      {kind === 'engine' && <p>{asset.what}: open the project in its editor to see it.</p>}
      {kind === 'none' && <p>No preview for .{extensionOf(asset.path)} files here.</p>}
      <figcaption className={styles.caption}>
        {asset.path}
        <br />
        {asset.what !== undefined && `${asset.what} · `}
        {assetSizeText(asset.bytes)}
      </figcaption>
    </figure>
  );
}
