import { agentApi } from '../agent/api/agentApi';
import type { PluginRecord } from '../agent/api/settingsTypes';
import { secretStore, type SecretStore } from '../host/secretStore';

const secretName = (plugin: string, field: string) => `plugin.${plugin}.${field}`;

/** The stored values of a plugin's secret fields, by field name; fields without a value are left out. */
export async function pluginSecrets(
  plugin: string,
  fields: readonly string[],
  secrets: SecretStore = secretStore,
): Promise<Record<string, string>> {
  const values: Record<string, string> = {};
  for (const field of fields) {
    const value = await secrets.get(secretName(plugin, field));
    if (value !== null) values[field] = value;
  }
  return values;
}

/**
 * What a run carries as `plugins`: for every enabled plugin that declares secret fields, its stored
 * secrets keyed by plugin name. Nothing when there is no such plugin or the list cannot be had.
 */
export async function pluginsForRun(
  list: () => Promise<readonly PluginRecord[]> = agentApi.plugins.list,
  secrets: SecretStore = secretStore,
): Promise<Record<string, Record<string, string>> | undefined> {
  let plugins: readonly PluginRecord[];
  try {
    plugins = await list();
  } catch {
    return undefined;
  }
  const result: Record<string, Record<string, string>> = {};
  let any = false;
  for (const plugin of plugins) {
    const fields = plugin.secrets ?? [];
    if (!plugin.enabled || fields.length === 0) continue;
    result[plugin.manifest.name] = await pluginSecrets(plugin.manifest.name, fields, secrets);
    any = true;
  }
  return any ? result : undefined;
}
