/** What every layer shares about failures: the text shown for one, and the switchable log of handled ones. */
export { errorText } from "./errorText";
export { logError, logFailure, setLogging, setLogSink, type LogEntry } from "./log";
