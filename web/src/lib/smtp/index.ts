/** The SMTP client and its helpers. */
export {
  SmtpClient,
  DEFAULT_EHLO_NAME,
  checkEnvelopeAddress,
  type SmtpCredentials,
  type SmtpEnvelope,
  type SmtpOpenOptions,
  type SmtpTrace,
} from "./client";
export { SmtpError, type SmtpErrorCode } from "./errors";
export { checkSmtpServer } from "./check";
export { dotStuff, dotStuffBytes } from "./dotStuff";
export { smtpRefusalText } from "./refusal";
export { parseReplyLine, type SmtpReply } from "./reply";
