// The model providers an AI account can use, in the order the settings show them. The auth kind decides
// how an account's secret is used.

export type AuthKind = 'session' | 'oauth' | 'api_key' | 'wallet' | 'lightning' | 'custom';

export interface AiProvider {
  readonly id: string;
  readonly label: string;
  readonly defaultModel: string;
  readonly auth: AuthKind;
  /** Whether the add form offers a "Get a key" link. */
  readonly keyPage: boolean;
}

export const aiProviders: readonly AiProvider[] = [
  { id: 'tessary', label: 'Tessary, on Credits', defaultModel: 'openai/gpt-6.1-sol', auth: 'session', keyPage: false },
  { id: 'openai-codex', label: 'ChatGPT subscription', defaultModel: 'gpt-5.5', auth: 'oauth', keyPage: false },
  { id: 'anthropic', label: 'Anthropic (Claude) API key', defaultModel: 'claude-sonnet-5', auth: 'api_key', keyPage: true },
  { id: 'openai', label: 'OpenAI API key', defaultModel: 'gpt-5.4-mini', auth: 'api_key', keyPage: true },
  { id: 'openrouter', label: 'OpenRouter', defaultModel: 'anthropic/claude-sonnet-4.5', auth: 'api_key', keyPage: true },
  { id: 'xai', label: 'xAI', defaultModel: 'grok-4', auth: 'api_key', keyPage: true },
  { id: 'groq', label: 'Groq', defaultModel: 'llama-3.3-70b-versatile', auth: 'api_key', keyPage: true },
  { id: 'mistral', label: 'Mistral', defaultModel: 'mistral-large-latest', auth: 'api_key', keyPage: true },
  { id: 'google', label: 'Google Gemini (API key)', defaultModel: 'gemini-2.5-pro', auth: 'api_key', keyPage: true },
  { id: 'vercel-ai-gateway', label: 'Vercel AI Gateway', defaultModel: 'anthropic/claude-sonnet-4.5', auth: 'api_key', keyPage: false },
  { id: 'venice', label: 'Venice', defaultModel: 'kimi-k2-7-code', auth: 'api_key', keyPage: true },
  { id: 'venice-wallet', label: 'Venice, paid with crypto (experimental)', defaultModel: 'kimi-k2-7-code', auth: 'wallet', keyPage: false },
  { id: 'routstr', label: 'Routstr, paid with bitcoin (experimental)', defaultModel: '', auth: 'lightning', keyPage: false },
  { id: 'custom', label: 'Custom / local (OpenAI-compatible)', defaultModel: 'llama3.1', auth: 'custom', keyPage: false },
];

export function providerById(id: string): AiProvider | undefined {
  return aiProviders.find((provider) => provider.id === id);
}
