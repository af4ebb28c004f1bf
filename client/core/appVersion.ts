/** The application version, shown to the user and sent with feedback, run summaries, reports and analytics. */
export const appVersion = '0.15.4';
