/** Settings → "AI for the agent" as a person uses it, for the journeys that set up the agent's AI. */
import { choose, textOf } from './page-commands.ts';
import type { AppSession } from './session.ts';
import { waitFor } from './wait.ts';

/** Opens the section and waits until it shows. */
export async function openAiSettings(session: AppSession): Promise<void> {
  await session.browser.url('app://localhost/settings?section=ai');
  await session.waitForHtmlData('launch', 'left', 60_000);
  await waitFor(async () => (await session.run(textOf, 'section[data-section="ai"] h2')) === 'AI for the agent', {
    what: 'the AI section',
    timeoutMs: 60_000,
  });
}

/** Opens the form that adds an AI account, unless it is open already. */
export async function openAddAccountForm(session: AppSession): Promise<void> {
  const summary = await session.browser.$('button*=pay with crypto');
  await summary.waitForDisplayed();
  if ((await summary.getAttribute('aria-expanded')) !== 'true') await summary.click();
  await session.browser.$('form[aria-label="Add an AI account"]').waitForDisplayed();
}

/**
 * Adds a custom OpenAI-compatible account at `baseUrl` that runs `model`: typed when the endpoint lists no
 * models, chosen from its list when it does.
 */
export async function addCustomAccount(session: AppSession, baseUrl: string, model: string): Promise<void> {
  await openAddAccountForm(session);
  await session.run(choose, 'form[aria-label="Add an AI account"] select', 'custom');
  const address = await session.browser.$('input[aria-label="Base URL (OpenAI-compatible)"]');
  await address.waitForDisplayed();
  await address.clearValue();
  await address.addValue(baseUrl);
  const modelField = await session.browser.$('input[aria-label="Model id"]');
  if (await modelField.isExisting()) {
    await modelField.clearValue();
    await modelField.addValue(model);
  } else {
    await session.run(choose, 'form[aria-label="Add an AI account"] label:nth-of-type(2) select', model);
  }
  await session.browser.$('button=Add').click();
}
