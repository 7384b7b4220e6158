@echo off
rem Git's ask-pass program for the agent's suite synchronisation: git runs it with its prompt as the only
rem argument and reads the answer from standard output.
rem A password prompt is answered with GIT_PASSWORD, which the agent sets for the fetch. Every other prompt
rem (a user name, for instance) gets an empty answer: the user name, when the server needs one, is part of
rem the repository URL, and the password must never travel as a user name.
rem The prompt holds no '"' and no '%': cmd would act on them before this file runs (the agent refuses URLs
rem whose user name would put one there), so the prompt stays inside the quotes below, where & | < > ^ ( ) are
rem plain text.
setlocal EnableExtensions DisableDelayedExpansion
set "ZAT_PROMPT=%~1"
rem Only the prompt's first word is expanded where cmd parses it: the URL after it may hold & or ^.
if /i not "%ZAT_PROMPT:~0,8%"=="Password" (
    echo:
    exit /b 0
)
rem Delayed expansion prints the password as it is, whatever characters it holds: its value is not parsed
rem again. It is switched on only here, after the prompt has been stored, so "!" in the prompt stays.
setlocal EnableDelayedExpansion
echo:!GIT_PASSWORD!
