import { Link } from '@tanstack/react-router';
import { AgentStatus } from './agentStatus';
import { BrowserDownloadNotice } from './browserDownloadNotice';
import { CreateProjectForm } from './createProjectForm';
import styles from './homeScreen.module.css';
import { ModelAccountNotice } from './modelAccountNotice';
import { ProjectList } from './projectList';
import { TeamSection } from './teamSection';
import { WelcomeSurvey } from './welcomeSurvey';

/**
 * The route `/`: whether the agent answers, the notices that matter before a first run, the welcome
 * questions, the form that creates a project and the list of projects the agent service keeps.
 */
export function HomeScreen() {
  return (
    <main className={styles.screen}>
      <div className={styles.column}>
        <header className={styles.header}>
          <h1 className={styles.title}>Projects</h1>
          <nav className={styles.links}>
            <AgentStatus />
            <Link to="/community">Community</Link>
            <Link to="/settings">Settings</Link>
          </nav>
        </header>
        <ModelAccountNotice />
        <BrowserDownloadNotice />
        <WelcomeSurvey />
        <CreateProjectForm />
        <ProjectList />
        <TeamSection />
      </div>
    </main>
  );
}
