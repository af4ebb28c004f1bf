// The welcome questions of the home screen. Answer values are what analytics receives; labels are what
// the person reads.

export type SurveyKey = 'source' | 'goal' | 'role' | 'headset';

export interface SurveyQuestion {
  readonly key: SurveyKey;
  readonly question: string;
  readonly options: readonly { readonly value: string; readonly label: string }[];
}

export const surveyQuestions: readonly SurveyQuestion[] = [
  {
    key: 'source',
    question: 'How did you hear about Tessary?',
    options: [
      { value: 'search', label: 'Search engine' },
      { value: 'ai_assistant', label: 'An AI assistant' },
      { value: 'youtube', label: 'YouTube' },
      { value: 'x', label: 'X / Twitter' },
      { value: 'reddit', label: 'Reddit' },
      { value: 'linkedin', label: 'LinkedIn' },
      { value: 'discord', label: 'Discord' },
      { value: 'friend', label: 'A friend or colleague' },
      { value: 'newsletter', label: 'Newsletter or blog' },
      { value: 'github', label: 'GitHub' },
      { value: 'hn_ph', label: 'Hacker News / Product Hunt' },
      { value: 'other', label: 'Other' },
    ],
  },
  {
    key: 'goal',
    question: 'What do you want to make?',
    options: [
      { value: 'games', label: 'Games' },
      { value: 'product', label: 'Product or brand experiences' },
      { value: 'training', label: 'Training or education' },
      { value: 'art', label: 'Art or exhibitions' },
      { value: 'prototypes', label: 'Prototypes at work' },
      { value: 'exploring', label: 'Just exploring' },
    ],
  },
  {
    key: 'role',
    question: 'What describes you best?',
    options: [
      { value: 'developer', label: 'Developer' },
      { value: 'designer', label: 'Designer or 3D artist' },
      { value: 'agency', label: 'Agency or studio' },
      { value: 'education', label: 'Teacher or student' },
      { value: 'founder', label: 'Founder or product' },
      { value: 'hobbyist', label: 'Hobbyist' },
    ],
  },
  {
    key: 'headset',
    question: 'Do you have a headset?',
    options: [
      { value: 'quest', label: 'Meta Quest' },
      { value: 'vision_pro', label: 'Apple Vision Pro' },
      { value: 'other', label: 'Another headset' },
      { value: 'none', label: 'Not yet' },
    ],
  },
];

/** What the welcome questions hand to analytics; every answer is optional. */
export interface SurveyAnswers {
  source?: string;
  source_other?: string;
  goal?: string;
  role?: string;
  headset?: string;
}
