import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { productAnalytics } from '../core/analytics/productAnalytics';
import { answersToSend, SURVEY_KEY, surveyWanted, WelcomeSurvey } from './welcomeSurvey';

let survey: ReturnType<typeof vi.spyOn>;
let capture: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  window.localStorage.clear();
  survey = vi.spyOn(productAnalytics, 'survey').mockResolvedValue(undefined);
  capture = vi.spyOn(productAnalytics, 'capture').mockResolvedValue(undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('surveyWanted', () => {
  it.each([
    ['switch absent, never asked', {}, true],
    ['switch on, never asked', { 'tessary.telemetry': 'on' }, true],
    ['switch off, never asked', { 'tessary.telemetry': 'off' }, false],
    ['already answered', { [SURVEY_KEY]: 'answered' }, false],
    ['already skipped', { [SURVEY_KEY]: 'skipped' }, false],
    ['any stored value', { [SURVEY_KEY]: '' }, false],
  ])('%s → %s', (_case, stored: Record<string, string>, wanted) => {
    for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
    expect(surveyWanted()).toBe(wanted);
  });

  it('does not ask when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation((key) => {
      if (key === SURVEY_KEY) throw new Error('denied');
      return null;
    });
    expect(surveyWanted()).toBe(false);
  });
});

describe('answersToSend', () => {
  it.each([
    ['other with text', { source: 'other' }, '  a podcast  ', { source: 'other', source_other: 'a podcast' }],
    ['other with only blanks', { source: 'other' }, '   ', { source: 'other' }],
    ['other with a long text', { source: 'other' }, `${'x'.repeat(90)}`, { source: 'other', source_other: 'x'.repeat(80) }],
    ['another source keeps no text', { source: 'reddit', goal: 'art' }, 'typed before', { source: 'reddit', goal: 'art' }],
    ['no source at all', { headset: 'none' }, 'typed', { headset: 'none' }],
  ])('%s', (_case, chosen, text, expected) => {
    expect(answersToSend(chosen, text)).toEqual(expected);
  });
});

describe('WelcomeSurvey', () => {
  it('sends once at least one question is answered, then thanks and never asks again', async () => {
    const user = userEvent.setup();
    render(<WelcomeSurvey />);
    const send = screen.getByRole('button', { name: 'Send answers' });
    expect(send).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Games' }));
    expect(send).toBeEnabled();
    await user.click(screen.getByRole('button', { name: 'Games' }));
    expect(send).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Games' }));
    await user.click(screen.getByRole('button', { name: 'Art or exhibitions' }));
    await user.click(screen.getByRole('button', { name: 'Other' }));
    await user.type(screen.getByRole('textbox', { name: 'Where you heard about Tessary' }), ' a meetup ');
    await user.click(send);

    expect(survey).toHaveBeenCalledWith({ goal: 'art', source: 'other', source_other: 'a meetup' });
    expect(window.localStorage.getItem(SURVEY_KEY)).toBe('answered');
    expect(await screen.findByText('Thank you.')).toBeInTheDocument();
    await vi.waitFor(() => expect(screen.queryByText('Welcome. Four quick questions?')).toBeNull());
  });

  it('offers the free-text field only while Other is chosen for how they heard', async () => {
    const user = userEvent.setup();
    render(<WelcomeSurvey />);
    const field = () => screen.queryByRole('textbox', { name: 'Where you heard about Tessary' });
    expect(field()).toBeNull();
    // "Other" of the headset question is labelled differently and leaves the field away
    await user.click(screen.getByRole('button', { name: 'Another headset' }));
    expect(field()).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Other' }));
    expect(field()).toHaveAttribute('maxlength', '80');
    expect(field()).toHaveAttribute('placeholder', 'Where? (optional)');
    await user.click(screen.getByRole('button', { name: 'Reddit' }));
    expect(field()).toBeNull();
  });

  it.each([['Not now'], ['Close the questions']])('%s records the skip and hides the questions', async (name) => {
    const user = userEvent.setup();
    render(<WelcomeSurvey />);
    await user.click(screen.getByRole('button', { name }));
    expect(capture).toHaveBeenCalledWith('survey_skipped');
    expect(survey).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(SURVEY_KEY)).toBe('skipped');
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Send answers' })).toBeNull());
  });

  it('hides for this visit when the answer cannot be stored', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const user = userEvent.setup();
    render(<WelcomeSurvey />);
    await user.click(screen.getByRole('button', { name: 'Not now' }));
    await vi.waitFor(() => expect(screen.queryByRole('button', { name: 'Send answers' })).toBeNull());
  });

  it('is not shown with the telemetry switch off', () => {
    window.localStorage.setItem('tessary.telemetry', 'off');
    render(<WelcomeSurvey />);
    expect(screen.queryByText('Welcome. Four quick questions?')).toBeNull();
  });
});
