// Reopens the current catalogue session with a fresh agent.
import type { SessionOpener } from "../../session";

export async function reconnectCurrent(opener: SessionOpener): Promise<void> {
  const cur = opener.current.get();
  if (!cur) return;
  const projects = await opener.listProjects();
  const project = projects.find((p) => p.id === cur.projectId);
  const session = project?.sessions.find((x) => x.id === cur.sessionId);
  if (!project || !session) return;
  await opener.openSession(session, project, { fresh: true });
}
