@echo off
rem Git's ask-pass program for the agent's suite synchronisation: git runs it with its prompt as the only
rem argument and reads the answer from standard output.
rem A password prompt is answered with GIT_PASSWORD, which the agent sets for the fetch. Every other prompt
rem (a user name, for instance) gets an empty answer: the user name, when the server needs one, is part of
rem the repository URL, and the password must never travel as a user name.
rem Delayed expansion prints the password as it is, whatever characters it holds.
setlocal EnableExtensions EnableDelayedExpansion
set "ZAT_PROMPT=%~1"
if /i "!ZAT_PROMPT:~0,8!"=="Password" (
    echo(!GIT_PASSWORD!
) else (
    echo(
)
