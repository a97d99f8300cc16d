/* libgeneral: one-line logging under a process-wide identifier, to the system log (syslog).
 * Set KORVIA_SYSLOG_SOCKET to send to another datagram socket than /dev/log. Not locked. */
#ifndef KORVIA_GENERAL_LOG_H
#define KORVIA_GENERAL_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* (Re)opens the log under the identifier. */
void LogName(const char* identifier);
/* Logs "tag: <text>" (NULLs read as empty) under "Osmir" when no LogName came first; nonzero
 * when the system log took the message. */
int LogMessage(const char* tag, const char* text);
int LogPrintf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
