// The ".userinfo" text file of an account: one "KEY: value" line per field,
// "INDEX: n" first. Internal to the accounts subsystem.
#pragma once

#include <string>

#include "tarnwick_accounts.h"

namespace tw::accounts {

// Fills a cleared record from the file's text (lines cut to 511 bytes).
void ParseUserInfo(const char *text, size_t len, UserInfo *ui);
// The file's text for ui with the given index.
std::string FormatUserInfo(const UserInfo &ui, int index);

// Reads the user's .userinfo into ui (cleared first); 0 or -1.
int ReadUserInfoFile(const char *uid, UserInfo *ui);
// Replaces the user's .userinfo through a temporary file; 0 or -1.
int WriteUserInfoFile(const char *uid, const UserInfo &ui, int index);

// Frees every string of ui and leaves the pointers null.
void FreeUserInfo(UserInfo *ui);
// The index the user's .userinfo names; -1 when the file cannot be read.
int RecordedIndex(const char *uid);

// Every string field of a record, for freeing.
template <class Fn>
void ForEachString(UserInfo *ui, Fn fn) {
    char **strings[] = {&ui->uid,           &ui->name,          &ui->lname,           &ui->gender,
                        &ui->email,         &ui->occ,           &ui->country,         &ui->city,
                        &ui->blood,         &ui->url,           &ui->photo,           &ui->address,
                        &ui->company,       &ui->home_tel,      &ui->office_tel,      &ui->fax,
                        &ui->birthday,      &ui->home_zip,      &ui->home_prefecture, &ui->home_city,
                        &ui->home_tel2,     &ui->home_fax,      &ui->company_zip,     &ui->company_prefecture,
                        &ui->company_city,  &ui->company_addr,  &ui->company_url,     &ui->company_email,
                        &ui->company_tel2,  &ui->memo,          &ui->pager,           &ui->pid,
                        &ui->cellphone,     &ui->msno,          &ui->custom[0],       &ui->custom[1],
                        &ui->custom[2],     &ui->custom[3],     &ui->custom[4],       &ui->custom[5],
                        &ui->custom[6],     &ui->custom[7]};
    for (char **s : strings) fn(s);
}

}  // namespace tw::accounts
