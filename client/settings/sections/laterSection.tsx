import { SectionBox } from './sectionBox';

export const LATER_VERSION_TEXT = 'This comes with a later version of Tessary.';

/**
 * A section whose feature this version does not have yet: listed, titled, and saying so plainly rather
 * than offering a control that could not work.
 */
export function LaterSection({ heading }: { heading: string }) {
  return <SectionBox heading={heading} explanation={LATER_VERSION_TEXT} />;
}
