/* libgeneral: composing and sending one mail message at a time. Process-wide state, not locked.
 * OsmirMailClose(1) hands the message to the mail program "osmirmail" (found on PATH) with
 * -t recipients -s subject -b body-file; OsmirMailClose(0) sends it with attachments through the
 * system mailer's sendmail interface ($KORVIA_SENDMAIL, else /usr/sbin/sendmail). */
#ifndef KORVIA_GENERAL_MAIL_H
#define KORVIA_GENERAL_MAIL_H

#ifdef __cplusplus
extern "C" {
#endif

int OsmirMailTo(const char* recipients);
int OsmirMailSubject(const char* subject);
int OsmirMailPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int OsmirMailBody(const char* path);
int OsmirMailAttachment(const char* path);
int OsmirMailClose(int useMailProgram);

#ifdef __cplusplus
}
#endif

#endif
