import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Box, FileCode, Film, Image, Music, Plus } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { Asset, AssetKind, AssetList } from '../../core/agent/api/projectTypes';
import { invoke } from '../../core/host/hostBridge';
import { useAssetUrl } from './assetBlob';
import { AssetPreview } from './assetPreview';
import { assetGroups, fileName, hasThumbnail, kindCounts } from './assetGroups';
import { assetSizeText } from './sizeText';
import styles from './assets.module.css';

const ASSETS_POLL_MS = 15_000;

export const KIND_ICONS: Record<AssetKind, typeof Box> = {
  model: Box,
  image: Image,
  audio: Music,
  video: Film,
  engine: FileCode,
};

function addTooltip(list: AssetList | undefined): string {
  if (list === undefined) return 'Add files from this computer';
  const { model, image, audio } = list.folders;
  return `Models go to ${model ?? ''}, images to ${image ?? ''}, sound to ${audio ?? ''}`;
}

/** Adds the files one after the other; stops at the first failure, keeping what was added before it. */
async function addAll(projectId: string, files: readonly string[]): Promise<{ added: string[]; error: Error | null }> {
  const added: string[] = [];
  for (const file of files) {
    try {
      added.push((await agentApi.assets.add(projectId, file)).path);
    } catch (failure) {
      return { added, error: failure instanceof Error ? failure : new Error(String(failure)) };
    }
  }
  return { added, error: null };
}

/** The project's models, images, sound and video: searchable, filtered by kind, grouped by folder. */
export function AssetsTab({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  const list = useQuery({
    queryKey: agentKeys.assets(projectId),
    queryFn: () => agentApi.assets.list(projectId),
    refetchInterval: ASSETS_POLL_MS,
  });
  const [search, setSearch] = useState('');
  const [kind, setKind] = useState<AssetKind | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const add = useMutation({
    mutationFn: async () => {
      const chosen = await invoke('dialog_open', { title: 'Add assets to the project', multiple: true });
      const files = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (files.length === 0) return;
      const { added, error } = await addAll(projectId, files);
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: agentKeys.assets(projectId) }),
        queryClient.invalidateQueries({ queryKey: agentKeys.files(projectId) }),
      ]);
      if (added[0] !== undefined) setSelected(added[0]);
      if (error !== null) throw error;
    },
  });

  const assets = list.data?.assets ?? [];
  const chosen = assets.find((asset) => asset.path === selected);
  return (
    <div className={styles.tab}>
      <div className={styles.bar}>
        <input
          className={styles.search}
          placeholder="Find an asset"
          aria-label="Find an asset"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <button
          type="button"
          className={styles.add}
          title={addTooltip(list.data)}
          disabled={add.isPending}
          onClick={() => add.mutate()}
        >
          <Plus size={14} /> Add
        </button>
      </div>
      {add.isError && <p className={styles.error}>{add.error.message}</p>}
      {list.isError && <p className={styles.error}>{list.error.message}</p>}
      {assets.length > 0 && (
        <div className={styles.filters} role="group" aria-label="Kinds">
          <button type="button" aria-pressed={kind === null} onClick={() => setKind(null)}>
            All {assets.length}
          </button>
          {kindCounts(assets).map((entry) => (
            <button key={entry.kind} type="button" aria-pressed={kind === entry.kind} onClick={() => setKind(entry.kind)}>
              {entry.label} {entry.count}
            </button>
          ))}
        </div>
      )}
      {chosen !== undefined && <AssetPreview projectId={projectId} asset={chosen} />}
      {list.isSuccess && assets.length === 0 && (
        <p className={styles.empty}>
          No assets yet. Add models, images or sound from this computer, or ask the agent for them.
        </p>
      )}
      <div className={styles.groups}>
        {assetGroups(assets, kind, search).map((group) => (
          <section key={group.folder}>
            <h3 className={styles.folder}>{group.folder}</h3>
            {group.assets.map((asset) => (
              <AssetRow
                key={asset.path}
                projectId={projectId}
                asset={asset}
                selected={asset.path === selected}
                onClick={() => setSelected((was) => (was === asset.path ? null : asset.path))}
              />
            ))}
          </section>
        ))}
      </div>
    </div>
  );
}

interface AssetRowProps {
  projectId: string;
  asset: Asset;
  selected: boolean;
  onClick(): void;
}

function AssetRow({ projectId, asset, selected, onClick }: AssetRowProps) {
  const row = useRef<HTMLButtonElement>(null);
  const [seen, setSeen] = useState(false);
  const thumbnail = hasThumbnail(asset);
  useEffect(() => {
    const element = row.current;
    if (!thumbnail || seen || element === null) return;
    if (typeof IntersectionObserver === 'undefined') {
      setSeen(true);
      return;
    }
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) setSeen(true);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [thumbnail, seen]);
  const url = useAssetUrl(projectId, asset.path, thumbnail && seen);
  const Icon = KIND_ICONS[asset.kind] ?? Box;
  return (
    <button ref={row} type="button" className={styles.row} aria-pressed={selected} onClick={onClick}>
      {url !== null ? <img className={styles.thumbnail} src={url} alt="" /> : <Icon size={18} className={styles.icon} />}
      <span className={styles.name}>{fileName(asset.path)}</span>
      <span className={styles.what}>{asset.what ?? assetSizeText(asset.bytes)}</span>
    </button>
  );
}
