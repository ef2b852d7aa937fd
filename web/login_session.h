// The web session a login made while an access check runs. The check
// starts watching before it runs the chain; when it then refuses the
// login (a level without the service, an unreadable password record), the
// session a module already made is cleared, so no session outlives a
// refused login, and the password file's time (the last login) is put
// back. Internal to the web layer.
#pragma once

namespace tw::web {

// Forgets any session noted before: the check about to run owns the note.
void WatchLoginSession();
// Notes the session made for user with key (ML_SessInfoWrite), and the
// password file's times before the login marks them.
void NoteLoginSession(const char *user, const char *key);
// Clears the noted session, if any, and the context's key when it is that
// session's, and puts the password file's times back.
void DropLoginSession();

}  // namespace tw::web
