import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';

const BLOB_KEPT_MS = 60_000;

/** An object address for the bytes of a project file, released when replaced or no longer shown. */
export function useAssetUrl(projectId: string, path: string, enabled = true): string | null {
  const blob = useQuery({
    queryKey: agentKeys.assetBlob(projectId, path),
    queryFn: () => agentApi.assets.raw(projectId, path),
    gcTime: BLOB_KEPT_MS,
    staleTime: Number.POSITIVE_INFINITY,
    enabled,
  });
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (blob.data === undefined) return;
    const made = URL.createObjectURL(blob.data);
    setUrl(made);
    return () => {
      URL.revokeObjectURL(made);
      setUrl(null);
    };
  }, [blob.data]);
  return url;
}
