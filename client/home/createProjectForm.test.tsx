import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { agentKeys } from '../core/agent/api/keys';
import { templateCatalogue } from '../core/templates/templateCatalogue';
import { deferred, settled } from '../core/testing/stubFetch';
import { CreateProjectForm } from './createProjectForm';
import { fakeAgent, renderHomePart } from './homeTesting';

const created = (id: string) => () => Response.json({ id }, { status: 201 });

describe('creating a project', () => {
  it.each([
    ['a name with surrounding blanks is sent trimmed', '  Marble run \t', 'Marble run'],
    ['a name of only blanks becomes "Untitled"', '    ', 'Untitled'],
    ['no name at all becomes "Untitled"', '', 'Untitled'],
  ])('%s', async (_, typed, sent) => {
    const agent = fakeAgent({ 'POST /projects': created('n3w1d') });
    const { queryClient } = await renderHomePart(<CreateProjectForm />);
    queryClient.setQueryData(agentKeys.projects(), []);
    if (typed !== '') await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), typed);
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));

    expect(await screen.findByTestId('workspace')).toHaveTextContent('n3w1d');
    const post = agent.sent.find((request) => request.method === 'POST');
    expect(JSON.parse(String(post?.init.body))).toEqual({ name: sent, template: 'react-xr-developer' });
    expect(queryClient.getQueryState(['projects'])?.isInvalidated).toBe(true);
  });

  it('offers every template by its label, opens on the default, and sends the chosen one on Enter', async () => {
    const agent = fakeAgent({ 'POST /projects': created('v1s10n') });
    await renderHomePart(<CreateProjectForm />);
    const picker = screen.getByRole('combobox', { name: 'Template' });
    const labels = templateCatalogue.ids().map((id) => templateCatalogue.lookup(id)?.label);
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(labels);
    expect(picker).toHaveDisplayValue('React XR');
    expect(screen.getByText(/^You could ask for: “Turn the bench into a marble run/)).toBeVisible();

    await userEvent.selectOptions(picker, 'Apple Vision Pro');
    const visionOs = templateCatalogue.lookup('visionos-developer')!;
    expect(await screen.findByText(visionOs.tagline)).toBeVisible();
    expect(screen.getByText(`You could ask for: “${visionOs.ideas[0]}”`)).toBeVisible();

    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'Planets{Enter}');
    expect(await screen.findByTestId('workspace')).toHaveTextContent('v1s10n');
    expect(JSON.parse(String(agent.sent.find((request) => request.method === 'POST')?.init.body))).toEqual({
      name: 'Planets',
      template: 'visionos-developer',
    });
  });

  it('cannot create before the agent service answered, nor twice at once', async () => {
    const health = deferred<Response>();
    const creation = deferred<Response>();
    const agent = fakeAgent({ 'GET /health': () => health.promise, 'POST /projects': () => creation.promise });
    await renderHomePart(<CreateProjectForm />, { agentReady: false });
    const create = screen.getByRole('button', { name: 'Create' });
    expect(create).toBeDisabled();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'Early{Enter}');
    expect(agent.count('POST /projects')).toBe(0);

    health.resolve(Response.json({}));
    await vi.waitFor(() => expect(create).toBeEnabled());
    await userEvent.click(create);
    await vi.waitFor(() => expect(create).toBeDisabled());
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), '{Enter}');
    expect(agent.count('POST /projects')).toBe(1);
    creation.resolve(Response.json({ id: 'e4rly' }, { status: 201 }));
    expect(await screen.findByTestId('workspace')).toHaveTextContent('e4rly');
  });

  it('shows why a creation failed in red under the form and keeps what was entered', async () => {
    fakeAgent({ 'POST /projects': () => Response.json({ error: 'The projects folder is full.' }, { status: 507 }) });
    await renderHomePart(<CreateProjectForm />);
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'Big scene');
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Template' }), 'XR Game');
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));

    expect(await screen.findByRole('alert')).toHaveTextContent(/^The projects folder is full\.$/);
    await settled();
    expect(screen.getByRole('textbox', { name: 'Name' })).toHaveValue('Big scene');
    expect(screen.getByRole('combobox', { name: 'Template' })).toHaveDisplayValue('XR Game');
    expect(screen.getByRole('button', { name: 'Create' })).toBeEnabled();
    expect(screen.queryByTestId('workspace')).toBeNull();
  });
});
