import { assets } from './assets';
import { captures } from './captures';
import { cloud } from './cloud';
import { cli, components, errors, places, plugins, setup, skills, tokens } from './extensions';
import { general } from './general';
import { github } from './github';
import { memory } from './memory';
import { projects } from './projects';
import { runs } from './runs';
import { auth, engine, signin } from './signIns';
import { routstr, venice } from './wallets';
import { worlds } from './worlds';

/**
 * Every operation of the agent service, named by its dotted path (`projects.create`, `runs.steer`) or at
 * the top level (`health`, `models`). Screens call the service through this object only.
 */
export const agentApi = {
  ...general,
  projects,
  assets,
  captures,
  runs,
  cloud,
  github,
  worlds,
  memory,
  auth,
  signin,
  engine,
  routstr,
  venice,
  plugins,
  skills,
  tokens,
  places,
  setup,
  cli,
  components,
  errors,
};

export type AgentApi = typeof agentApi;
