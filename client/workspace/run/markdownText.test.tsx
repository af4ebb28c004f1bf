import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownText } from './markdownText';

describe('an agent message', () => {
  it('shows its markdown once the renderer has loaded, with the text readable before', async () => {
    const { container } = render(<MarkdownText text={'**Done**: see `App.jsx`'} streaming={false} />);
    expect(container.textContent).toContain('Done');
    expect(await screen.findByText('Done')).toHaveAttribute('data-streamdown', 'strong');
    expect(screen.getByText('App.jsx')).toHaveAttribute('data-streamdown', 'inline-code');
  });
});
