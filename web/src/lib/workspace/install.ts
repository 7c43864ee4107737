/**
 * The first module the entry runs: it stops the page when the workspace
 * service is not configured, and hands error reports to the service (the
 * service client loads with the first report, not with the page).
 */
import { setReportSender } from "../report/reportClientError";
import { runConfigurationGate } from "./gate";

runConfigurationGate();
setReportSender(async (report) => (await import("./workspaces")).logClientError(report));
