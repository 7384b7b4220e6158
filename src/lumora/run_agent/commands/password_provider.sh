#!/bin/sh
# Git's ask-pass program for the agent's suite synchronisation: git runs it with its prompt as the only
# argument and reads the answer from standard output.
# A password prompt is answered with GIT_PASSWORD, which the agent sets for the fetch. Every other prompt
# (a user name, for instance) gets an empty answer: the user name, when the server needs one, is part of
# the repository URL, and the password must never travel as a user name.
case "$1" in
    Password*|password*) printf '%s\n' "$GIT_PASSWORD" ;;
    *) printf '\n' ;;
esac
