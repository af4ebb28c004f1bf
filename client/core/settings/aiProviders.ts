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
  /** The placeholder of the key field: how the provider's keys begin, where that helps. */
  readonly keyHint: string;
  /** Where the provider hands out API keys, for rows with a key page. */
  readonly keyPageUrl?: string;
  /** Shown under the add form, and for the hosted agent in its offer. */
  readonly note?: string;
}

export const aiProviders: readonly AiProvider[] = [
  {
    id: 'tessary',
    label: 'Tessary, on Credits',
    defaultModel: 'openai/gpt-6.1-sol',
    auth: 'session',
    keyPage: false,
    keyHint: '',
    note: "Nothing to set up: the agent runs on Tessary's own AI account and each request costs Credits by what it used. Your own AI account stays free.",
  },
  {
    id: 'openai-codex',
    label: 'ChatGPT subscription',
    defaultModel: 'gpt-5.5',
    auth: 'oauth',
    keyPage: false,
    keyHint: '',
    note: "Uses your ChatGPT plan through OpenAI's Codex sign-in. OpenAI tolerates other apps using it but does not officially support them; if it stops working, switch to an API key.",
  },
  {
    id: 'anthropic',
    label: 'Anthropic (Claude) API key',
    defaultModel: 'claude-sonnet-5',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'sk-ant-…',
    keyPageUrl: 'https://console.anthropic.com/settings/keys',
    note: 'Anthropic bills an API key per use, on top of and separately from any Claude subscription. A Claude subscription itself can only be used with the Claude Code option below.',
  },
  {
    id: 'openai',
    label: 'OpenAI API key',
    defaultModel: 'gpt-5.4-mini',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'sk-…',
    keyPageUrl: 'https://platform.openai.com/api-keys',
    note: 'OpenAI bills an API key per use, separately from a ChatGPT subscription. To use your ChatGPT plan instead, sign in with ChatGPT above.',
  },
  {
    id: 'openrouter',
    label: 'OpenRouter',
    defaultModel: 'anthropic/claude-sonnet-4.5',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'sk-or-…',
    keyPageUrl: 'https://openrouter.ai/keys',
  },
  {
    id: 'xai',
    label: 'xAI',
    defaultModel: 'grok-4',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'xai-…',
    keyPageUrl: 'https://console.x.ai',
  },
  {
    id: 'groq',
    label: 'Groq',
    defaultModel: 'llama-3.3-70b-versatile',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'gsk_…',
    keyPageUrl: 'https://console.groq.com/keys',
  },
  {
    id: 'mistral',
    label: 'Mistral',
    defaultModel: 'mistral-large-latest',
    auth: 'api_key',
    keyPage: true,
    keyHint: '…',
    keyPageUrl: 'https://console.mistral.ai/api-keys',
  },
  {
    id: 'google',
    label: 'Google Gemini (API key)',
    defaultModel: 'gemini-2.5-pro',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'AIza…',
    keyPageUrl: 'https://aistudio.google.com/apikey',
  },
  {
    id: 'vercel-ai-gateway',
    label: 'Vercel AI Gateway',
    defaultModel: 'anthropic/claude-sonnet-4.5',
    auth: 'api_key',
    keyPage: false,
    keyHint: 'vck_…',
  },
  {
    id: 'venice',
    label: 'Venice',
    defaultModel: 'kimi-k2-7-code',
    auth: 'api_key',
    keyPage: true,
    keyHint: 'Venice API key',
    keyPageUrl: 'https://venice.ai/settings/api',
    note: "Venice runs open and frontier models without keeping your prompts. A key from your Venice account uses what that account has: the daily allowance from staked DIEM first, then the credits of a Venice plan, then dollars or crypto you paid in. When you make the key on Venice's site, you can cap what it may spend per day.",
  },
  {
    id: 'venice-wallet',
    label: 'Venice, paid with crypto (experimental)',
    defaultModel: 'kimi-k2-7-code',
    auth: 'wallet',
    keyPage: false,
    keyHint: '',
    note: "No Venice account and no card. The agent gets a wallet of its own on this computer; you send USDC on Base to it and add from there to a Venice balance that each request is charged against. This is new: start with a small amount.",
  },
  {
    id: 'routstr',
    label: 'Routstr, paid with bitcoin (experimental)',
    defaultModel: '',
    auth: 'lightning',
    keyPage: false,
    keyHint: '',
    note: "No account and no card. You pay a Lightning invoice from your own wallet, and a Routstr node keeps that as a balance the requests are charged against. A node is someone's server and it holds the balance: pay in small amounts and take out what you do not use. This is new.",
  },
  {
    id: 'custom',
    label: 'Custom / local (OpenAI-compatible)',
    defaultModel: 'llama3.1',
    auth: 'custom',
    keyPage: false,
    keyHint: 'optional',
    note: 'Any OpenAI-compatible chat endpoint: Ollama (http://127.0.0.1:11434/v1), LM Studio, vLLM, or a gateway.',
  },
];

export function providerById(id: string): AiProvider | undefined {
  return aiProviders.find((provider) => provider.id === id);
}
