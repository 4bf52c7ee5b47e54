/* Event-setting grammar. Only the tables generated from this file are
   used: the parser runtime in platform/parser drives them and the reduce
   routine dbgdpzax carries the semantic actions by production number, so
   the productions below carry no actions of their own (the one empty action
   marks the point right after IMMEDIATE where the statement becomes an
   immediate one). Keep the token codes and the order of the productions:
   both are numbers that the front end and the reduce routine rely on. */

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
  : _EOS
  | statement _EOS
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
  | event_expr _COLON event_iter
  ;

event_expr
  : eventOn_expr
  | eventOff_expr
  ;

eventOn_expr
  : eventId_expr
  | eventId_expr payload_expr
  | eventId_expr payload_expr action_expr
  | eventId_expr action_expr
  ;

eventOff_expr
  : eventId_expr _OFF
  ;

eventId_expr
  : simple_eventId
  | targeted_eventId
  ;

simple_eventId
  : _NUMBER
  | named_event
  ;

named_event
  : event_name
  | compound_string1
  ;

event_name
  : _STRING
  ;

event_help
  : named_event _HELP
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
  : _LBRKT qualifier_expr _RBRKT
  ;

scope_expr
  : _LBRKT scopename_expr _COLON qualifier_expr _RBRKT
  ;

filter_iter_expr
  : filter_expr
  | filter_expr filter_iter_expr
  ;

filter_expr
  : _LBRACE filtername_expr _COLON qualifier_expr _RBRACE
  ;

filtername_expr
  : event_name
  | compound_string1
  ;

scopename_expr
  : event_name
  | compound_string1
  ;

qualifier_expr
  : qualifier_iter
  ;

qualifier_iter
  : qualifier_def
  | qualifier_def _BAR qualifier_iter
  ;

qualifier_def
  : arg_iter
  ;

payload_expr
  : argNameValue_iter
  ;

arg_iter
  : argNameValue_iter
  | argPos_iter
  ;

argNameValue_iter
  : argNV_def
  | argNV_def _COMMA argNameValue_iter
  ;

argNV_def
  : arg_name _EQUAL arg_value
  | arg_name arg_value
  ;

arg_name
  : _STRING
  | _NAME
  | _FOREVER
  ;

arg_value
  : _STRING
  | _DEBUGGER
  | _CRASH
  | _TVKDEBUG
  | _NUMBER
  | compound_string1
  | compound_string2
  ;

compound_string1
  : _STRING _PERIOD _STRING
  ;

compound_string2
  : _STRING _PERIOD _STRING _PERIOD _STRING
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
  : action_id _LPAREN _RPAREN
  | action_id _LPAREN arg_iter _RPAREN
  ;

action_id
  : action_name
  | compound_string1
  ;

action_name
  : _STRING
  ;

immediate_expr
  : _IMMEDIATE { } action_expr
  ;

old_action_expr
  : _TRACE old_action_iter
  | special_action
  | special_action act_qual_def
  ;

special_action
  : _DEBUG
  | _DEBUGGER
  | _CRASH
  | _TVKDEBUG
  ;

old_action_iter
  : old_action_def
  | old_action_def _SEMICOLON old_action_iter
  ;

old_action_def
  : old_action_id
  | old_action_id act_qual_iter
  ;

old_action_id
  : _NAME action_name
  | _NAME _CONTEXT
  | _NAME _ALL
  ;

act_qual_iter
  : act_qual_def
  | act_qual_def _COMMA act_qual_iter
  ;

act_qual_def
  : _FOREVER
  | _LIFE _NUMBER
  | _LIFETIME _NUMBER
  | _AFTER _NUMBER _TIMES
  | _AFTER _NUMBER _OCCURENCES
  | _TYPE _INCREMENT
  | _TYPE _INCR
  | _TYPE _DECREMENT
  | _TYPE _DECR
  | _TYPE _CONSTANT
  | _TYPE _CONST
  | _OFF
  | argNV_def
  ;

%%
