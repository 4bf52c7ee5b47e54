/* Event-setting grammar. Only the tables generated from this file are
   used: the parser runtime in platform/parser drives them and the
   reduce routine dbgdpzax carries the semantic actions, so the
   productions below carry no code of their own. A production names its
   action with a comment "=> name" on its line (the one empty action
   marks the point right after IMMEDIATE where the statement becomes an
   immediate one, and names its action inside its braces); the reduce
   routine dispatches through the generated list of names, and a
   production without one traces its text. Productions are named
   DBGDPZ_<lhs>_<n> by their position among their left side's
   alternatives. Keep the token codes and the order of the productions:
   both are numbers that the front end and the trace rely on. */

%type action_name event_name old_action_id
%start command

%token _LBRKT 259
%token _RBRKT 260
%token _COMMA 261
%token _COLON 262
%token _SEMICOLON 263
%token _RPAREN 264
%token _LPAREN 265
%token _EQUAL 266
%token _BAR 267
%token _PERIOD 268
%token _SLASH 269
%token _RBRACE 270
%token _LBRACE 271
%token _EOS 272
%token _OFF 273
%token _IMMEDIATE 274
%token _STRING 275
%token _NUMBER 276
%token _NAME 277
%token _FOREVER 278
%token _LIFE 279
%token _LIFETIME 280
%token _AFTER 281
%token _TIMES 282
%token _OCCURENCES 283
%token _TYPE 284
%token _INCREMENT 285
%token _INCR 286
%token _DECREMENT 287
%token _DECR 288
%token _CONST 289
%token _CONSTANT 290
%token _CONTEXT 291
%token _ALL 292
%token _HELP 293
%token _CRASH 294
%token _DEBUGGER 295
%token _DEBUG 296
%token _TVKDEBUG 297
%token _TRACE 298

%%

command
  : _EOS                                          /* => eos */
  | statement _EOS                                /* => statementEnd */
  ;

statement
  : eventSpec_expr
  | immediate_expr
  ;

eventSpec_expr
  : event_iter
  | event_help
  ;

event_iter
  : event_expr
  | event_expr _COLON event_iter                  /* => nextEvent */
  ;

event_expr
  : eventOn_expr                                  /* => eventOn */
  | eventOff_expr                                 /* => eventOff */
  ;

eventOn_expr
  : eventId_expr                                  /* => plainEvent */
  | eventId_expr payload_expr                     /* => eventWithPayload */
  | eventId_expr payload_expr action_expr
  | eventId_expr action_expr                      /* => eventWithAction */
  ;

eventOff_expr
  : eventId_expr _OFF
  ;

eventId_expr
  : simple_eventId
  | targeted_eventId
  ;

simple_eventId
  : _NUMBER                                       /* => eventByNumber */
  | named_event
  ;

named_event
  : event_name                                    /* => namedEvent */
  | compound_string1                              /* => namedEvent */
  ;

event_name
  : _STRING                                       /* => eventName */
  ;

event_help
  : named_event _HELP                             /* => eventHelp */
  ;

targeted_eventId
  : simple_eventId target_qual_expr
  | simple_eventId filter_iter_expr
  | simple_eventId scope_expr
  | simple_eventId scope_expr filter_iter_expr
  | simple_eventId target_qual_expr scope_expr
  | simple_eventId target_qual_expr filter_iter_expr
  | simple_eventId target_qual_expr scope_expr filter_iter_expr
  ;

target_qual_expr
  : _LBRKT qualifier_expr _RBRKT                  /* => targetQualifiers */
  ;

scope_expr
  : _LBRKT scopename_expr _COLON qualifier_expr _RBRKT/* => scope */
  ;

filter_iter_expr
  : filter_expr
  | filter_expr filter_iter_expr
  ;

filter_expr
  : _LBRACE filtername_expr _COLON qualifier_expr _RBRACE/* => filter */
  ;

filtername_expr
  : event_name                                    /* => filterName */
  | compound_string1                              /* => filterName */
  ;

scopename_expr
  : event_name                                    /* => scopeName */
  | compound_string1                              /* => scopeName */
  ;

qualifier_expr
  : qualifier_iter                                /* => nothing */
  ;

qualifier_iter
  : qualifier_def                                 /* => nothing */
  | qualifier_def _BAR qualifier_iter             /* => nothing */
  ;

qualifier_def
  : arg_iter                                      /* => qualifiers */
  ;

payload_expr
  : argNameValue_iter                             /* => payload */
  ;

arg_iter
  : argNameValue_iter
  | argPos_iter
  ;

argNameValue_iter
  : argNV_def                                     /* => nameValueArgs */
  | argNV_def _COMMA argNameValue_iter
  ;

argNV_def
  : arg_name _EQUAL arg_value
  | arg_name arg_value
  ;

arg_name
  : _STRING                                       /* => argName */
  | _NAME                                         /* => argName */
  | _FOREVER                                      /* => argName */
  ;

arg_value
  : _STRING                                       /* => argValue */
  | _DEBUGGER                                     /* => argValue */
  | _CRASH                                        /* => argValue */
  | _TVKDEBUG                                     /* => argValue */
  | _NUMBER                                       /* => argValue */
  | compound_string1                              /* => argValueCompound */
  | compound_string2                              /* => argValueCompound */
  ;

compound_string1
  : _STRING _PERIOD _STRING                       /* => compoundName */
  ;

compound_string2
  : _STRING _PERIOD _STRING _PERIOD _STRING       /* => compoundName */
  ;

argPos_iter
  : argPos_def
  | argPos_def _COMMA argPos_iter
  ;

argPos_def
  : arg_value
  ;

action_expr
  : old_action_expr
  | action_iter
  ;

action_iter
  : action_def
  | action_def action_iter
  ;

action_def
  : action_id _LPAREN _RPAREN                     /* => actionCall */
  | action_id _LPAREN arg_iter _RPAREN            /* => actionCall */
  ;

action_id
  : action_name                                   /* => actionId */
  | compound_string1                              /* => actionId */
  ;

action_name
  : _STRING                                       /* => actionNameWord */
  ;

immediate_expr
  : _IMMEDIATE { /* => markImmediate */ } action_expr
  ;

old_action_expr
  : _TRACE old_action_iter                        /* => traceActions */
  | special_action                                /* => specialActionDone */
  | special_action act_qual_def                   /* => specialActionDone */
  ;

special_action
  : _DEBUG                                        /* => specialAction */
  | _DEBUGGER                                     /* => specialAction */
  | _CRASH                                        /* => specialAction */
  | _TVKDEBUG                                     /* => specialAction */
  ;

old_action_iter
  : old_action_def
  | old_action_def _SEMICOLON old_action_iter
  ;

old_action_def
  : old_action_id                                 /* => oldAction */
  | old_action_id act_qual_iter                   /* => oldActionQualified */
  ;

old_action_id
  : _NAME action_name                             /* => namedOldAction */
  | _NAME _CONTEXT                                /* => unnamedOldAction */
  | _NAME _ALL                                    /* => unnamedOldAction */
  ;

act_qual_iter
  : act_qual_def                                  /* => qualifierPairs */
  | act_qual_def _COMMA act_qual_iter
  ;

act_qual_def
  : _FOREVER                                      /* => foreverQualifier */
  | _LIFE _NUMBER                                 /* => lifeQualifier */
  | _LIFETIME _NUMBER                             /* => lifeQualifier */
  | _AFTER _NUMBER _TIMES                         /* => afterQualifier */
  | _AFTER _NUMBER _OCCURENCES                    /* => afterQualifier */
  | _TYPE _INCREMENT                              /* => increaseQualifier */
  | _TYPE _INCR                                   /* => increaseQualifier */
  | _TYPE _DECREMENT                              /* => decreaseQualifier */
  | _TYPE _DECR                                   /* => decreaseQualifier */
  | _TYPE _CONSTANT                               /* => constantQualifier */
  | _TYPE _CONST                                  /* => constantQualifier */
  | _OFF                                          /* => offQualifier */
  | argNV_def                                     /* => argQualifier */
  ;

%%
