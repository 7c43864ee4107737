export { type SocketApi, bridgeSockets } from "./socketApi";
export { CertificateError, toCertificateError } from "./certificate";
export { BridgeConnection, connectBridge, readLine, READ_SIZE } from "./connection";
export { startTlsPreamble } from "./startTls";
export { type MailConnector, type Security, mailConnector } from "./connector";
export { BridgeFetch, type BridgeFetchFn, type BridgeFetchOptions, MAX_ANSWER } from "./fetch";
export { refusedHost } from "./publicHost";
