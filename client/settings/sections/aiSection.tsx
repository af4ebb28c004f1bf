import { LaterSection } from './laterSection';

/** The AI accounts and engines the agent uses. */
export function AiSection() {
  return <LaterSection heading="AI for the agent" />;
}
