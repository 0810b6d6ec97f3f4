// The names people type for keys and actions, read alike by vexorctl and
// remote-sim: case, blanks, '-' and '_' do not matter ("Volume Plus",
// volume-up, VOLUME_UP), and the remote's short words stand for the names
// they shorten (vol+ for Volume Plus and volume-up, prev, c1 to c4, ...).
#pragma once

// A short word and the name it stands for (folded: lower case, no blanks,
// '-' or '_'); the table ends at the entry without a word.
struct TypedNameAlias {
    const char* word;
    const char* name;
};
extern const TypedNameAlias TypedNameAliases[];

// Whether typed names the thing called name: a key label ("Volume Plus") or
// a constant's name without its prefix ("VOLUME_UP").
bool TypedNameMatches(const char* typed, const char* name);
