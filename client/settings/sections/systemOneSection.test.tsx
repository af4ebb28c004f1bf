import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeAgent, renderSettings } from '../settingsTesting';

// Outside the host the secret store keeps its texts in local storage under this prefix.
const secret = (name: string) => window.localStorage.getItem(`dev-secret:${name}`);
const storedProviders = () => JSON.parse(secret('systemone.index') ?? '[]') as { id: string; model: string; baseUrl?: string }[];

afterEach(() => window.localStorage.clear());

async function openSection() {
  await renderSettings('/settings?section=system-one');
  return screen.findByRole('region', { name: 'System One (fast decisions)' });
}

async function addProvider(kind: string, fields: { model?: string; baseUrl?: string; key?: string }) {
  const form = screen.getByRole('form', { name: 'Add a System One provider' });
  await userEvent.selectOptions(within(form).getByRole('combobox', { name: 'Kind' }), kind);
  if (fields.model !== undefined) await userEvent.type(within(form).getByRole('textbox', { name: 'Model' }), fields.model);
  if (fields.baseUrl !== undefined) {
    const address = within(form).getByRole('textbox', { name: 'Base address' });
    await userEvent.clear(address);
    await userEvent.type(address, fields.baseUrl);
  }
  if (fields.key !== undefined) await userEvent.type(within(form).getByLabelText('API key'), fields.key);
  await userEvent.click(within(form).getByRole('button', { name: 'Add provider' }));
}

const rows = () => within(screen.getByRole('list', { name: 'System One providers' })).queryAllByRole('listitem');

describe('the System One section', () => {
  it('adds providers with their keys, orders them, and removes one with its key', async () => {
    fakeAgent();
    const section = await openSection();
    expect(await within(section).findByText(/^No model of your own\./)).toBeVisible();
    const form = screen.getByRole('form', { name: 'Add a System One provider' });
    expect(within(form).getByLabelText('API key')).toHaveAttribute('placeholder', 'API key (stored in your keychain)');
    expect(within(form).getByRole('button', { name: 'Add provider' })).toBeDisabled();

    await addProvider('vur', { key: ' vk-1 ' });
    await addProvider('anthropic', { model: 'claude-small', key: 'ak' });
    await addProvider('openai-compatible', { baseUrl: 'http://127.0.0.1:11434/v1' });
    await expect.poll(() => rows().length).toBe(3);
    expect(within(form).getByLabelText('API key')).toHaveValue('');
    expect(within(form).getByRole('textbox', { name: 'Model' })).toHaveValue('');

    const [first, , last] = storedProviders();
    expect(secret(`systemone.${first?.id}.key`)).toBe('vk-1');
    expect(last).toMatchObject({ model: 'gpt-4.1-mini', baseUrl: 'http://127.0.0.1:11434/v1' });
    expect(within(rows()[0] as HTMLElement).getByRole('button', { name: 'Try earlier' })).toBeDisabled();
    expect(within(rows()[2] as HTMLElement).getByRole('button', { name: 'Try later' })).toBeDisabled();
    expect(within(rows()[1] as HTMLElement).getByRole('button', { name: 'Try later' })).toBeEnabled();

    await userEvent.click(within(rows()[0] as HTMLElement).getByRole('button', { name: 'Try later' }));
    await expect.poll(() => storedProviders().map((record) => record.model)).toEqual(['claude-small', 'vur-latest', 'gpt-4.1-mini']);
    await expect.poll(() => rows()[0]?.textContent).toMatch(/^1\.Anthropic/);

    await userEvent.click(within(rows()[1] as HTMLElement).getByRole('button', { name: 'Remove' }));
    await expect.poll(() => storedProviders().map((record) => record.model)).toEqual(['claude-small', 'gpt-4.1-mini']);
    expect(secret(`systemone.${first?.id}.key`)).toBeNull();
    await expect.poll(() => rows().length).toBe(2);
  });

  it('keeps the chosen mode', async () => {
    fakeAgent();
    await openSection();
    const shadow = await screen.findByRole('radio', { name: /^Shadow — judge and log only/ });
    expect(screen.getByRole('radio', { name: /^Assist — act on its judgements/ })).toBeChecked();
    await userEvent.click(shadow);
    await expect.poll(() => secret('systemone.mode')).toBe('shadow');
    await expect.poll(() => shadow).toBeChecked();
  });

  it('tests one provider through the agent, and shows a failure in its own words', async () => {
    let answer = () =>
      Response.json({
        results: [{ ok: true, label: 'ls', action: 'auto_approve', provider: 'openai', confidenceSource: 'samples', ms: 40 }],
        answered: true,
      });
    const agent = fakeAgent({ 'POST /system-one/test': () => answer() });
    await openSection();
    await addProvider('openai-compatible', { model: 'small', baseUrl: 'http://127.0.0.1:11434/v1', key: 'sk' });
    await addProvider('vur', { key: 'vk' });
    await expect.poll(() => rows().length).toBe(2);
    window.localStorage.removeItem(`dev-secret:systemone.${storedProviders()[1]?.id}.key`);

    await userEvent.click(within(rows()[0] as HTMLElement).getByRole('button', { name: 'Test' }));
    expect(await within(rows()[0] as HTMLElement).findByText('✓ ls: auto-approved (openai/samples, 40 ms)')).toBeVisible();
    expect(agent.bodies('POST /system-one/test')).toEqual([
      {
        mode: 'assist',
        providers: [
          { kind: 'openai-compatible', baseUrl: 'http://127.0.0.1:11434/v1', model: 'small', label: 'small @ 127.0.0.1:11434', apiKey: 'sk' },
        ],
      },
    ]);

    await userEvent.click(within(rows()[1] as HTMLElement).getByRole('button', { name: 'Test' }));
    expect(await within(rows()[1] as HTMLElement).findByText('missing key or base URL')).toBeVisible();
    expect(agent.bodies('POST /system-one/test')).toHaveLength(1);

    answer = () => Response.json({ error: 'The provider refused the key.' }, { status: 400 });
    await userEvent.click(within(rows()[0] as HTMLElement).getByRole('button', { name: 'Test' }));
    expect(await within(rows()[0] as HTMLElement).findByRole('alert')).toHaveTextContent('The provider refused the key.');
  });
});
