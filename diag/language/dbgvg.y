/* Query and command language. Only the tables generated from this file
   are used: the parser runtime in platform/parser drives them, and the
   reduce routine dbgvpzax carries the semantic actions. A production
   names its action with a comment "=> name" on its line; the generator
   lists the names in DBGVPZ_ACTIONS and the reduce routine dispatches
   through that list to functions of those names, several productions of
   one family sharing one. Productions are named DBGVPZ_<lhs>_<n> by
   their position among the alternatives of their left side, and a
   family's action may tell its members apart by it: add alternatives at
   the end of a left side. The token numbers are fixed.

   Grouping: AND and OR share one precedence and group to the right; the
   repository's canned predicates rely on it ("a and (b) or c" restricts
   c by a). Arithmetic follows the usual precedence: * and / before +
   and -, each group from the left. */

%start command

%token SET_ 259
%token EXIT_ 260
%token SHOW_ 261
%token RUN_ 262
%token HOST_ 263
%token AT_ 264
%token HELP_ 265
%token IMPORT_ 266
%token EXPORT_ 267
%token DIR_ 268
%token FILE_ 269
%token OVERWRITE_ 270
%token ALERT_ 271
%token INCIDENT_ 272
%token PROBLEM_ 273
%token PROBLEMS_ 274
%token DESCRIBE_ 275
%token QUERY_ 276
%token TR_ 277
%token SECTION_ 278
%token DUMP_ 279
%token RECORD_ 280
%token FREEFORM_ 281
%token ZRV_ 282
%token PREDICATE_ 283
%token ORDERBY_ 284
%token HOMEPATHOPT_ 285
%token TRACEPATHOPT_ 286
%token MODE_ 287
%token DESC_ 288
%token DSC_ 289
%token ASC_ 290
%token BRIEF_ 291
%token DETAIL_ 292
%token FULL_ 293
%token BASIC_ 294
%token CATALOG_ 295
%token TRACEMAP_ 296
%token TRACEFILE_ 297
%token TRACE_ 298
%token LEVEL_ 299
%token PATH_ 300
%token INCIDENTID_ 301
%token GXK_ 302
%token ACTIONS_ 303
%token ACTION_ 304
%token AVAILABLE_ 305
%token EXECUTE_ 306
%token INVOCATION_ 307
%token PARAMETER_ 308
%token POSITION_ 309
%token EOF_ 310
%token EOL_ 311
%token LEFTB_ 312
%token RIGHTB_ 313
%token SEMICOLON_ 314
%token COMMA_ 315
%token TERMOUT_ 316
%token ON_ 317
%token OFF_ 318
%token SPOOL_ 319
%token LONGFORMAT_ 320
%token REVERSEORDER_ 321
%token SORTBYTIME_ 322
%token HOMEPATH_ 323
%token TRACEPATH_ 324
%token ECHO_ 325
%token DEBUG_ 326
%token DEFINE_ 327
%token UNDEFINE_ 328
%token LIST_ 329
%token STRING_ 330
%token STRLITERAL_ 331
%token BINDSTR_ 332
%token NUMBER_ 333
%token LESS_ 334
%token NEQ_ 335
%token EQ_ 336
%token GREATER_ 337
%token NE_ 338
%token LE_ 339
%token GE_ 340
%token LIKE_ 341
%token IN_ 342
%token NOTLIKE_ 343
%token BITAND_ 344
%token BITOR_ 345
%token NOTBITAND_ 346
%token IS_ 347
%token NULL_ 348
%token NOT_ 349
%token AND_ 350
%token OR_ 351
%token ADD_ 352
%token SUB_ 353
%token MUL_ 354
%token DIV_ 355
%token FIELDNAME_ 356
%token TRACEFILES_ 357
%token TRACES_ 358
%token RESWEEP_ 359
%token FORCEOPT_ 360
%token UB8_ 361
%token SB8_ 362
%token DOUBLE_ 363
%token ACTIONNAME_ 364
%token ZMW_ 365
%token CREATE_ 366
%token PACKAGE_ 367
%token FOR_ 368
%token KEY_ 369
%token FINALIZE_ 370
%token GENERATE_ 371
%token UNPACK_ 372
%token AS_ 373
%token INCREMENTAL_ 374
%token INTO_ 375
%token PROBLEMKEY_ 376
%token ZMWADD_ 377
%token RANGE_ 378
%token TO_ 379
%token REMOVE_ 380
%token FILES_ 381
%token GET_ 382
%token MANIFEST_ 383
%token COPY_ 384
%token OUT_ 385
%token COMMENT_ 386
%token REMOTE_ 387
%token KEYS_ 388
%token USE_ 389
%token CONFIG_ 390
%token CONFIGURATION_ 391
%token CHECK_ 392
%token INCIDENTS_ 393
%token METADATA_ 394
%token HVD_ 395
%token FROM_ 396
%token TIME_ 397
%token SECONDS_ 398
%token FORCE_ 399
%token COMPLETE_ 400
%token TYPE_ 401
%token PACK_ 402
%token DELETE_ 403
%token SWEEP_ 404
%token REPORT_ 405
%token INCDIR_ 406
%token COMP_ 407
%token ALL_ 408
%token BROWSER_ 409
%token COLUMN_ 410
%token HM_RUN_ 411
%token HM_ 412
%token TAIL_ 413
%token FOLLOW_ 414
%token FUNC_ 415
%token CONTROL_ 416
%token ARRAYSIZE_ 417
%token EDITOR_ 418
%token OUTPUT_ 419
%token SEPERATOR_ 420
%token ABREVIATE_ 421
%token PATHALL_ 422
%token SUBTREE_ 423
%token DOT_ 424
%token QMARK_ 425
%token XPATH_ 426
%token DISPLAY_ 427
%token BDUMP_ 428
%token RECORDEND_ 429
%token SURROGATE_ 430
%token QUIT_ 431
%token TEXT_ 432
%token BASE_ 433
%token HOMES_ 434
%token BASEOPT_ 435
%token MERGE_ 436
%token ALERTOPT_ 437
%token INSINCIDENT_ 438
%token TNONE_ 439
%token TDIFF_ 440
%token TFULL_ 441
%token EVENT_ 442
%token BETWEEN_ 443
%token APPEND_ 444
%token FILEOPT_ 445
%token PLAIN_ 446
%token SHELLSEP_ 447
%token NEW_ 448
%token CORRELATE_ 449
%token TYPICAL_ 450
%token VIEW_ 451
%token VIEW_INTERNAL_ 452
%token DROP_ 453
%token PUBLIC_ 454
%token PRIVATE_ 455
%token TEMPORARY_ 456
%token PRODUCT_ 457
%token CHECKOPT_ 458
%token PURGE_ 459
%token AGE_ 460
%token TYPEOPT_ 461
%token LASTOPT_ 462
%token ALLOPT_ 463
%token EXTENDED_ 464
%token HIDDEN_ 465
%token XML_ 466
%token XMLELEM_ 467
%token TERM_ 468
%token AUTOSHELL_ 469
%token HOME_ 470
%token REGISTER_ 471
%token BEGIN_ 472
%token BACKUP_ 473
%token END_ 474
%token CD_ 475
%token CDUMP_ 476
%token REPAIR_ 477
%token RELATION_ 478
%token SCHEMA_ 479
%token STAGING_ 480
%token XMLSCHEMA_ 481
%token CATHVDVW_ 482
%token MIGRATE_ 483
%token UPDATE_ 484
%token INSERT_ 485
%token SELECT_ 486
%token WHERE_ 487
%token VALUES_ 488
%token COMMIT_ 489
%token ROLLBACK_ 490
%token ORDER_ 491
%token BY_ 492
%token REPLACE_ 493
%token GROUP_ 494
%token HAVING_ 495
%token HINT_ 496
%token FIRST_ 497
%token LAST_ 498
%token DEFAULT_ 499

%precedence PATHBARE
%precedence STRLITERAL_
%right OR_ AND_
%left ADD_ SUB_
%left MUL_ DIV_

%%

command
  : hvdci_command                                 /* => modeStatement */
  | predicate_str EOL_                            /* => modePredicate */
  | path_expr_str EOL_                            /* => modePath */
  | display_path_str EOL_                         /* => modeDisplay */
  | function_str EOL_                             /* => modeFunction */
  ;

/* Statements. */
hvdci_command
  : EOL_                                          /* => emptyLine */
  | select_stmt EOL_
  | statement EOL_
  | statement SHELLSEP_ STRING_ EOL_              /* => shellCommand */
  ;

statement
  : set_stmt
  | show_stmt
  | help_stmt
  | exit_key                                      /* => exitCommand */
  | echo_key                                      /* => echoCommand */
  | echo_key str                                  /* => echoCommand */
  | debug_head debug_words                        /* => debugCommand */
  | sweep_stmt
  | purge_key purge_opts                          /* => purgeCommand */
  | create_key HOME_ key_list                     /* => keyListCommand */
  | create_key INCIDENT_ key_list                 /* => keyListCommand */
  | register_key INCIDENT_ FILE_ key_list         /* => keyListCommand */
  | create_key REPORT_ STRING_ STRING_            /* => reportCommand */
  | gxk_stmt
  | zmw_stmt
  | spool_key                                     /* => spoolCommand */
  | spool_key OFF_                                /* => spoolCommand */
  | spool_key str                                 /* => spoolCommand */
  | spool_key str APPEND_                         /* => spoolCommand */
  | run_key STRING_                               /* => runCommand */
  | run_key                                       /* => runNothing */
  | at_key STRING_                                /* => runCommand */
  | at_key AT_ STRING_                            /* => runCommand */
  | at_key                                        /* => runNothing */
  | host_key                                      /* => hostCommand */
  | host_key STRLITERAL_                          /* => hostCommand */
  | define_key STRING_ STRLITERAL_                /* => defineCommand */
  | define_key STRING_ STRING_                    /* => defineCommand */
  | define_key STRING_                            /* => defineCommand */
  | define_key                                    /* => defineNothing */
  | undefine_key STRING_                          /* => defineCommand */
  | undefine_key                                  /* => defineNothing */
  | list_key DEFINE_                              /* => idCommand */
  | describe_key STRING_ describe_opts            /* => describeCommand */
  | describe_key                                  /* => relationNothing */
  | drop_key VIEW_ STRING_                        /* => dropView */
  | drop_key VIEW_                                /* => relationNothing */
  | commit_key                                    /* => idCommand */
  | rollback_key                                  /* => idCommand */
  | BEGIN_ BACKUP_                                /* => idCommand */
  | END_ BACKUP_                                  /* => idCommand */
  | REPAIR_ RELATION_ STRING_                     /* => textCommand */
  | REPAIR_ SCHEMA_ STRING_                       /* => textCommand */
  | MIGRATE_ RELATION_ STRING_                    /* => textCommand */
  | MIGRATE_ SCHEMA_                              /* => idCommand */
  | create_key STAGING_ XMLSCHEMA_                /* => idCommand */
  | GENERATE_ CATHVDVW_                           /* => idCommand */
  | VIEW_ files                                   /* => viewCommand */
  | VIEW_INTERNAL_ STRING_                        /* => textCommand */
  | import_key                                    /* => importNothing */
  | import_key STRING_ import_opts                /* => importCommand */
  | export_key export_opts                        /* => exportNothing */
  | export_key STRING_ export_opts                /* => exportCommand */
  | query_key query_fields STRING_ query_opts     /* => queryCommand */
  | query_key query_fields                        /* => relationNothing */
  | CD_ STRING_                                   /* => cdCommand */
  | CD_ TRACE_                                    /* => cdCommand */
  | CD_ ALERT_                                    /* => cdCommand */
  | CD_ CDUMP_                                    /* => cdCommand */
  | CD_ INCIDENT_                                 /* => cdCommand */
  | CD_ INCIDENTID_ NUMBER_                       /* => cdIncident */
  | merge_key ALERT_ query_fields merge_alert_opts  /* => mergeCommand */
  | merge_key FILE_ query_fields files merge_file_opts  /* => mergeCommand */
  | delete_key FROM_ STRING_ where_opt            /* => deleteCommand */
  | update_key STRING_ SET_ key_list where_opt    /* => updateCommand */
  | insert_key INTO_ STRING_ insert_columns VALUES_ LEFTB_ insert_values RIGHTB_  /* => insertCommand */
  | create_key view_replace view_scope VIEW_ STRING_ view_columns AS_ select_stmt  /* => createView */
  | delete_key FROM_                              /* => relationNothing */
  | update_key                                    /* => relationNothing */
  | insert_key INTO_                              /* => relationNothing */
  ;

delete_key
  : DELETE_                                       /* => verb */
  ;

update_key
  : UPDATE_                                       /* => verb */
  ;

insert_key
  : INSERT_                                       /* => verb */
  ;

where_opt
  : %empty
  | WHERE_ STRLITERAL_                            /* => where */
  | WHERE_ STRING_                                /* => plainPredicate */
  ;

insert_columns
  : %empty
  | LEFTB_ column_list RIGHTB_
  ;

view_columns
  : %empty
  | LEFTB_ column_list RIGHTB_
  ;

column_list
  : STRING_                                       /* => column */
  | column_list STRING_                           /* => column */
  ;

insert_values
  : str                                           /* => insertValue */
  | insert_values str                             /* => insertValue */
  ;

view_replace
  : %empty
  | OR_ REPLACE_                                  /* => viewFlag */
  ;

view_scope
  : %empty
  | PUBLIC_                                       /* => viewFlag */
  | TEMPORARY_                                    /* => viewFlag */
  | PRIVATE_                                      /* => viewFlag */
  ;

merge_key
  : MERGE_                                        /* => verb */
  ;

import_key
  : IMPORT_                                       /* => verb */
  ;

export_key
  : EXPORT_                                       /* => verb */
  ;

query_key
  : QUERY_                                        /* => verb */
  ;

import_opts
  : %empty
  | DIR_ STRING_                                  /* => impexpOption */
  ;

export_opts
  : %empty
  | export_opts DIR_ STRING_                      /* => impexpOption */
  | export_opts FILE_ STRING_                     /* => impexpOption */
  | export_opts PREDICATE_ STRLITERAL_            /* => impexpOption */
  | export_opts PREDICATE_ STRING_                /* => plainPredicate */
  | export_opts OVERWRITE_                        /* => impexpOption */
  ;

query_fields
  : %empty
  | LEFTB_ query_field_list RIGHTB_
  ;

query_field_list
  : STRING_                                       /* => selectField */
  | query_field_list STRING_                      /* => queryField */
  ;

spool_key
  : SPOOL_                                        /* => verb */
  ;

run_key
  : RUN_                                          /* => verb */
  ;

at_key
  : AT_                                           /* => verb */
  ;

host_key
  : HOST_                                         /* => verb */
  ;

define_key
  : DEFINE_                                       /* => verb */
  ;

undefine_key
  : UNDEFINE_                                     /* => verb */
  ;

list_key
  : LIST_                                         /* => verb */
  ;

describe_key
  : DESCRIBE_                                     /* => verb */
  | DESC_                                         /* => verb */
  ;

drop_key
  : DROP_                                         /* => verb */
  ;

commit_key
  : COMMIT_                                       /* => verb */
  ;

rollback_key
  : ROLLBACK_                                     /* => verb */
  ;

str
  : STRING_
  | STRLITERAL_
  ;

/* Verbs: each marks that a statement verb was read. */
set_key
  : SET_                                          /* => setVerb */
  ;

show_key
  : SHOW_                                         /* => showVerb */
  ;

help_key
  : HELP_                                         /* => helpVerb */
  ;

exit_key
  : EXIT_
  | QUIT_
  ;

echo_key
  : ECHO_                                         /* => verb */
  ;

debug_key
  : DEBUG_                                        /* => verb */
  ;

sweep_key
  : SWEEP_                                        /* => verb */
  ;

purge_key
  : PURGE_                                        /* => verb */
  ;

create_key
  : CREATE_                                       /* => verb */
  ;

register_key
  : REGISTER_                                     /* => verb */
  ;

gxk_key
  : GXK_                                          /* => gxkVerb */
  ;

zmw_key
  : ZMW_                                          /* => zmwVerb */
  ;

/* SET. */
set_stmt
  : set_key                                       /* => setNothing */
  | set_key TERMOUT_ on_off                       /* => setSwitch */
  | set_key ECHO_ on_off                          /* => setSwitch */
  | set_key AUTOSHELL_ on_off                     /* => setSwitch */
  | set_key home_key home_list                    /* => setHomes */
  | set_key home_key                              /* => setNoHomes */
  | set_key home_key TRACEPATHOPT_ STRING_        /* => setHomeText */
  | set_key TRACEPATH_ path_list                  /* => setTracePaths */
  | set_key ARRAYSIZE_ STRING_                    /* => setArraySize */
  | set_key rest_key                              /* => setRestOfLine */
  | set_key rest_key STRING_                      /* => setRestOfLine */
  | set_key COLUMN_ TEXT_ STRING_                 /* => setColumn */
  | set_key EVENT_ STRLITERAL_                    /* => setEvent */
  | set_key CONTROL_ LEFTB_ control_pairs RIGHTB_ /* => setControl */
  | set_key rest_key PRODUCT_                     /* => setProduct */
  | set_key rest_key PRODUCT_ str                 /* => setProduct */
  ;

control_pairs
  : control_pair
  | control_pairs control_pair
  ;

control_pair
  : STRING_ EQ_ str                               /* => controlPair */
  ;

on_off
  : %empty                                        /* => switchBad */
  | ON_                                           /* => switchOn */
  | OFF_                                          /* => switchOff */
  | STRING_                                       /* => switchBad */
  ;

home_key
  : HOMES_
  | HOME_
  | HOMEPATH_
  ;

/* The rest of the line is one word. */
rest_key
  : EDITOR_                                       /* => restOfLine */
  | BROWSER_                                      /* => restOfLine */
  | BASE_                                         /* => restOfLine */
  ;

/* SHOW. */
show_stmt
  : show_key                                      /* => showNothing */
  | show_key incident_key incident_opts           /* => showIncident */
  | show_key problem_key problem_opts             /* => showProblem */
  | show_key ALERT_ alert_opts                    /* => showAlert */
  | show_key DUMP_ str query_fields files dump_opts  /* => showDumpSection */
  | show_key SECTION_ str query_fields files dump_opts  /* => showDumpSection */
  | show_key TRACE_ query_fields files trace_opts  /* => showTrace */
  | show_key CONTROL_                             /* => showControl */
  | show_key CATALOG_ catalog_opts                /* => showCatalog */
  | show_key home_key                             /* => showHomes */
  | show_key home_key ALLOPT_                     /* => showHomes */
  | show_key home_key home_list                   /* => showHomes */
  | show_key HM_RUN_ hmrun_opts                   /* => showHmRun */
  | show_key REPORT_ STRING_ STRING_              /* => reportCommand */
  | show_key tracefile_key files tracefile_opts   /* => showTraceFile */
  | show_key TRACEMAP_ query_fields files tracemap_opts  /* => showTraceMap */
  | show_key BASE_                                /* => showBase */
  | show_key INCDIR_                              /* => showIncdir */
  | show_key INCDIR_ STRING_                      /* => showIncdir */
  | show_key INCDIR_ STRING_ STRING_              /* => showIncdir */
  | show_key BASE_ PRODUCT_                       /* => setProduct */
  | show_key BASE_ PRODUCT_ str                   /* => showBase */
  | show_key home_key BASEOPT_                    /* => showHomesBase */
  | show_key home_key BASEOPT_ str                /* => showHomesBase */
  ;

tracefile_key
  : TRACEFILE_
  | TRACEFILES_
  ;

incident_key
  : INCIDENT_
  | INCIDENTS_
  ;

problem_key
  : PROBLEM_
  | PROBLEMS_
  ;

files
  : %empty
  | files STRING_                                 /* => fileName */
  ;

/* Options: each statement takes its own, in any order, each once (the
   actions refuse a second). */
describe_opts
  : %empty
  | describe_opts opt_surrogate
  | describe_opts opt_homepath
  ;

query_opts
  : %empty
  | query_opts opt_p
  | query_opts opt_orderby
  | query_opts opt_homepath
  | query_opts opt_type
  ;

incident_opts
  : %empty
  | incident_opts opt_mode
  | incident_opts opt_orderby
  | incident_opts opt_p
  | incident_opts opt_homepath
  | incident_opts opt_last
  | incident_opts opt_all
  | incident_opts opt_type
  ;

problem_opts
  : %empty
  | problem_opts opt_p
  | problem_opts opt_orderby
  | problem_opts opt_last
  | problem_opts opt_all
  | problem_opts opt_type
  ;

alert_opts
  : %empty
  | alert_opts opt_p
  | alert_opts opt_term
  | alert_opts opt_file
  | alert_opts opt_tail
  ;

trace_opts
  : %empty
  | trace_opts opt_xp
  | trace_opts opt_path
  | trace_opts opt_i
  | trace_opts opt_term
  | trace_opts opt_xr
  | trace_opts opt_plain
  | trace_opts opt_check
  | trace_opts opt_type
  | trace_opts opt_t
  ;

dump_opts
  : %empty
  | dump_opts opt_i
  | dump_opts opt_term
  | dump_opts opt_path
  | dump_opts opt_plain
  | dump_opts opt_type
  ;

tracefile_opts
  : %empty
  | tracefile_opts opt_rt
  | tracefile_opts opt_tlisting
  | tracefile_opts opt_p
  | tracefile_opts opt_path
  | tracefile_opts opt_i
  | tracefile_opts opt_t
  ;

tracemap_opts
  : %empty
  | tracemap_opts opt_level
  | tracemap_opts opt_xp
  | tracemap_opts opt_path
  | tracemap_opts opt_i
  | tracemap_opts opt_term
  | tracemap_opts opt_t
  ;

catalog_opts
  : %empty
  | opt_homepath
  ;

hmrun_opts
  : %empty
  | opt_p
  ;

merge_alert_opts
  : %empty
  | merge_alert_opts opt_term
  | merge_alert_opts opt_t
  | merge_alert_opts opt_tformat
  | merge_alert_opts opt_p
  | merge_alert_opts opt_plain
  | merge_alert_opts opt_type
  ;

merge_file_opts
  : %empty
  | merge_file_opts opt_mergeflag
  | merge_file_opts opt_term
  | merge_file_opts opt_t
  | merge_file_opts opt_i
  | merge_file_opts opt_tformat
  | merge_file_opts opt_p
  | merge_file_opts opt_plain
  | merge_file_opts opt_type
  ;

/* One option each. */
opt_p
  : PREDICATE_ STRLITERAL_                        /* => optPredicate */
  | PREDICATE_ STRING_                            /* => plainPredicate */
  ;

opt_xp
  : XPATH_ STRLITERAL_                            /* => optPredicate */
  ;

opt_orderby
  : ORDERBY_ opt_order_fields order_dir           /* => orderDirection */
  ;

opt_homepath
  : HOMEPATHOPT_ opt_homes
  ;

opt_path
  : TRACEPATHOPT_ opt_paths
  ;

opt_i
  : INCIDENTID_ inc_ids
  ;

opt_type
  : TYPEOPT_ XML_                                 /* => optType */
  | TYPEOPT_ XMLELEM_                             /* => optType */
  | TYPEOPT_ TEXT_                                /* => optType */
  ;

opt_term
  : TERM_                                         /* => optTerm */
  ;

opt_plain
  : PLAIN_                                        /* => optPlain */
  ;

opt_check
  : CHECKOPT_                                     /* => optCheck */
  ;

opt_all
  : ALLOPT_                                       /* => optAll */
  ;

opt_last
  : LASTOPT_ STRING_                              /* => optLast */
  ;

opt_mode
  : MODE_ BASIC_                                  /* => optMode */
  | MODE_ BRIEF_                                  /* => optMode */
  | MODE_ DETAIL_                                 /* => optMode */
  ;

opt_level
  : LEVEL_ NUMBER_                                /* => optLevel */
  ;

opt_xr
  : DISPLAY_ STRING_                              /* => optDisplay */
  ;

opt_t
  : SORTBYTIME_ STRLITERAL_ STRING_ STRING_       /* => optTime */
  ;

opt_file
  : FILE_ str                                     /* => optAlertFile */
  ;

opt_tail
  : TAIL_ tail_count tail_follow                  /* => optTail */
  ;

opt_surrogate
  : SURROGATE_                                    /* => optSurrogate */
  ;

opt_rt
  : REVERSEORDER_                                 /* => optListing */
  ;

opt_tlisting
  : SORTBYTIME_                                   /* => optListing */
  ;

opt_tformat
  : TFULL_                                        /* => optTimeFormat */
  | TDIFF_                                        /* => optTimeFormat */
  | TNONE_                                        /* => optTimeFormat */
  ;

opt_mergeflag
  : ALERTOPT_                                     /* => optMergeFlag */
  | INSINCIDENT_                                  /* => optMergeFlag */
  ;

opt_order_fields
  : STRING_                                       /* => orderField */
  | opt_order_fields STRING_                      /* => orderField */
  ;

opt_homes
  : STRING_                                       /* => optHome */
  | opt_homes STRING_                             /* => optHome */
  ;

opt_paths
  : STRING_                                       /* => optPath */
  | opt_paths STRING_                             /* => optPath */
  ;

inc_ids
  : NUMBER_                                       /* => incidentId */
  | inc_ids NUMBER_                               /* => incidentId */
  ;

tail_count
  : %empty
  | NUMBER_
  ;

tail_follow
  : %empty
  | FOLLOW_
  ;

home_list
  : STRING_                                       /* => homeEntry */
  | home_list STRING_                             /* => homeEntry */
  ;

path_list
  : STRING_                                       /* => pathEntry */
  | path_list STRING_                             /* => pathEntry */
  ;

/* HELP [topic], HELP GXK [topic], HELP ZMW [topic]. */
help_stmt
  : help_key help_words                           /* => helpCommand */
  | help_key GXK_ help_words                      /* => helpCommand */
  | help_key ZMW_ help_words                      /* => helpCommand */
  ;

help_words
  : %empty
  | help_words STRING_
  ;

/* DEBUG layer [str ...]. */
debug_head
  : debug_key STRING_                             /* => debugLayer */
  ;

debug_words
  : %empty
  | debug_words STRING_                           /* => debugWord */
  | debug_words STRLITERAL_                       /* => debugWord */
  ;

/* SWEEP [-RESWEEP] [-FORCE] ALL | id [id], flags and range in either order. */
sweep_stmt
  : sweep_key sweep_flags                         /* => sweepNothing */
  | sweep_key sweep_flags sweep_range sweep_flags /* => sweepCommand */
  ;

sweep_flags
  : %empty
  | sweep_flags RESWEEP_                          /* => sweepFlag */
  | sweep_flags FORCEOPT_                         /* => sweepFlag */
  ;

sweep_range
  : ALL_                                          /* => sweepAll */
  | STRING_                                       /* => sweepId */
  | sweep_range STRING_                           /* => sweepId */
  ;

/* PURGE [-AGE word [-TYPE t] | -TYPE t -AGE word | -I id ...]; -TYPE alone is
   refused at the end. */
purge_opts
  : %empty
  | purge_opts AGE_ STRING_                       /* => purgeAge */
  | purge_opts TYPEOPT_ STRING_                   /* => purgeType */
  | purge_opts INCIDENTID_ inc_ids
  ;

/* key=value lists. */
key_list
  : key_pair
  | key_list key_pair
  ;

key_pair
  : STRING_ EQ_ str                               /* => keyPair */
  ;

/* GXK sub-commands. */
gxk_stmt
  : gxk_key                                       /* => gxkNothing */
  | gxk_key SET_ INCIDENT_ STRING_                /* => gxkSetIncident */
  | gxk_key SHOW_ ACTIONS_ gxk_show_opts          /* => gxkSub */
  | gxk_key SHOW_ AVAILABLE_ ACTIONS_             /* => gxkSub */
  | gxk_key EXECUTE_ ACTION_ gxk_incident ACTIONNAME_ STRING_ INVOCATION_ STRING_  /* => gxkExecute */
  | gxk_key SET_ PARAMETER_ str gxk_incident ACTIONNAME_ STRING_ INVOCATION_ STRING_ POSITION_ STRING_  /* => gxkSetParameter */
  | gxk_key CREATE_ INCIDENT_ TYPE_ STRING_       /* => gxkCreateIncident */
  ;

gxk_show_opts
  : %empty
  | gxk_show_opts gxk_inc
  | gxk_show_opts FULL_                           /* => gxkFull */
  | gxk_show_opts BRIEF_                          /* => gxkBrief */
  ;

gxk_incident
  : %empty
  | gxk_inc
  ;

gxk_inc
  : INCIDENT_ STRING_                             /* => gxkIncident */
  ;

/* ZMW sub-commands. */
zmw_stmt
  : zmw_key                                       /* => zmwNothing */
  | zmw_key SHOW_ config_key                      /* => zmwShowConfig */
  | zmw_key SHOW_ config_key ALL_                 /* => zmwShowConfig */
  | zmw_key SHOW_ config_key STRING_              /* => zmwShowConfig */
  | zmw_key SET_ config_key STRING_ DEFAULT_      /* => zmwSetConfig */
  | zmw_key SET_ config_key STRING_ STRING_       /* => zmwSetConfig */
  | zmw_key SHOW_ INCIDENTS_ package              /* => zmwSub */
  | zmw_key SHOW_ FILES_ package                  /* => zmwSub */
  | zmw_key FINALIZE_ package                     /* => zmwSub */
  | zmw_key DELETE_ package                       /* => zmwSub */
  | zmw_key ZMWADD_ zmw_source package            /* => zmwSub */
  | zmw_key ZMWADD_ NEW_ INCIDENTS_ package       /* => zmwSub */
  | zmw_key CREATE_ PACKAGE_ zmw_source_opt zmw_correlate  /* => zmwSub */
  | zmw_key GENERATE_ package zmw_generate        /* => zmwSub */
  | zmw_key ZMWADD_ INCIDENT_ RANGE_ STRING_ TO_ STRING_ package  /* => zmwRange */
  | zmw_key ZMWADD_ FILE_ str package             /* => zmwFile */
  | zmw_key REMOVE_ zmw_source package            /* => zmwSub2 */
  | zmw_key REMOVE_ FILE_ str package             /* => zmwFile */
  | zmw_key SHOW_ PACKAGE_ zmw_count zmw_mode     /* => zmwShowPackage */
  | zmw_key GET_ MANIFEST_ FROM_ zmw_from zmw_package_opt  /* => zmwSub2 */
  | zmw_key GET_ METADATA_ FROM_ zmw_from         /* => zmwSub2 */
  | zmw_key GET_ REMOTE_ KEYS_ FILE_ str package  /* => zmwKeys */
  | zmw_key CHECK_ REMOTE_ KEYS_ FILE_ str        /* => zmwKeys */
  | zmw_key USE_ REMOTE_ KEYS_ FILE_ str package  /* => zmwKeys */
  | zmw_key COPY_ IN_ FILE_ str zmw_to zmw_overwrite zmw_package_opt zmw_incident  /* => zmwCopy */
  | zmw_key COPY_ OUT_ FILE_ str TO_ str zmw_overwrite  /* => zmwCopy */
  | zmw_key UNPACK_ FILE_ str zmw_into zmw_force  /* => zmwUnpack */
  | zmw_key UNPACK_ PACKAGE_ str zmw_into zmw_force  /* => zmwUnpack */
  | zmw_key PACK_ zmw_source_opt zmw_correlate zmw_in  /* => zmwSub2 */
  ;

zmw_mode
  : %empty
  | BASIC_                                        /* => zmwShowMode */
  | BRIEF_                                        /* => zmwShowMode */
  | DETAIL_                                       /* => zmwShowMode */
  ;

zmw_from
  : HVD_                                          /* => zmwFromHvd */
  | FILE_ str                                     /* => zmwFromFile */
  ;

zmw_package_opt
  : %empty
  | package
  ;

zmw_to
  : %empty
  | TO_ str                                       /* => zmwOutFile */
  ;

zmw_overwrite
  : %empty
  | OVERWRITE_                                    /* => zmwOverwrite */
  ;

zmw_incident
  : %empty
  | INCIDENT_ STRING_                             /* => zmwIncident */
  ;

zmw_into
  : %empty
  | INTO_ str                                     /* => zmwHome */
  | IN_ str                                       /* => zmwHome */
  ;

zmw_force
  : %empty
  | FORCE_                                        /* => zmwForce */
  ;

zmw_in
  : %empty
  | IN_ str                                       /* => zmwHome */
  ;

config_key
  : %empty
  | CONFIG_
  | CONFIGURATION_
  ;

package
  : PACKAGE_ STRING_                              /* => zmwPackage */
  ;

zmw_source_opt
  : %empty
  | zmw_source
  ;

zmw_source
  : INCIDENT_ STRING_                             /* => zmwSource */
  | INCIDENT_ FIRST_ zmw_count                    /* => zmwSource */
  | INCIDENT_ LAST_ zmw_count                     /* => zmwSource */
  | PROBLEM_ STRING_                              /* => zmwSource */
  | PROBLEM_ FIRST_ zmw_count                     /* => zmwSource */
  | PROBLEM_ LAST_ zmw_count                      /* => zmwSource */
  | PROBLEMKEY_ str                               /* => zmwSource */
  | SECONDS_ STRING_                              /* => zmwSource */
  | TIME_ STRLITERAL_ TO_ STRLITERAL_             /* => zmwSource */
  ;

zmw_count
  : %empty
  | STRING_
  ;

zmw_correlate
  : %empty
  | CORRELATE_ BASIC_                             /* => zmwCorrelate */
  | CORRELATE_ TYPICAL_                           /* => zmwCorrelate */
  | CORRELATE_ ALL_                               /* => zmwCorrelate */
  ;

zmw_generate
  : zmw_in
  | zmw_in COMPLETE_
  | zmw_in INCREMENTAL_                           /* => zmwIncremental */
  ;

select_stmt
  : select_key select_list FROM_ relation_list select_opts  /* => selectStmt */
  ;

select_key
  : SELECT_                                       /* => selectKey */
  ;

select_list
  : select_item
  | select_list select_item
  ;

select_item
  : STRING_                                       /* => selectField */
  | function                                      /* => selectCall */
  ;

relation_list
  : STRING_                                       /* => relation */
  | relation_list STRING_                         /* => relation */
  ;

select_opts
  : %empty
  | select_opts select_opt
  ;

select_opt
  : WHERE_ STRLITERAL_                            /* => where */
  | WHERE_ STRING_                                /* => plainPredicate */
  | ORDER_ BY_ order_fields order_dir             /* => orderDirection */
  | GROUP_ BY_ group_fields
  | HAVING_ STRLITERAL_                           /* => having */
  | HAVING_ STRING_                               /* => plainPredicate */
  | HINT_ STRLITERAL_                             /* => hint */
  ;

order_fields
  : STRING_                                       /* => orderField */
  | order_fields STRING_                          /* => orderField */
  ;

order_dir
  : %empty                                        /* => ascending */
  | ASC_                                          /* => ascending */
  | DESC_                                         /* => descending */
  | DSC_                                          /* => descending */
  ;

group_fields
  : STRING_                                       /* => groupField */
  | group_fields STRING_                          /* => groupField */
  ;

/* Predicates. */
predicate_str
  : predicate_expr
  ;

predicate_expr
  : predicate_expr logical_operator predicate_expr %prec AND_/* => logicalNode */
  | LEFTB_ predicate_expr RIGHTB_                 /* => inner */
  | one_predicate                                 /* => comparisonRoot */
  ;

logical_operator
  : AND_                                          /* => logicalOperator */
  | OR_                                           /* => logicalOperator */
  ;

one_predicate
  : field_name cmp_operator expression            /* => comparison */
  | field_name nulcmp_operator                    /* => comparison */
  | field_name between_operator expression AND_ expression/* => comparison */
  | field_name in_operator bind_name              /* => comparison */
  | field_name in_operator list_elem              /* => comparison */
  ;

cmp_operator
  : LESS_                                         /* => comparisonOperator */
  | GE_                                           /* => comparisonOperator */
  | GREATER_                                      /* => comparisonOperator */
  | LE_                                           /* => comparisonOperator */
  | EQ_                                           /* => comparisonOperator */
  | NEQ_                                          /* => comparisonOperator */
  | LIKE_                                         /* => comparisonOperator */
  | NOT_ LIKE_                                    /* => comparisonOperator */
  | NOTLIKE_                                      /* => comparisonOperator */
  | BITAND_                                       /* => comparisonOperator */
  | BITOR_                                        /* => comparisonOperator */
  | NOTBITAND_                                    /* => comparisonOperator */
  ;

nulcmp_operator
  : IS_ NULL_                                     /* => nullOperator */
  | IS_ NOT_ NULL_                                /* => nullOperator */
  ;

between_operator
  : BETWEEN_                                      /* => betweenOperator */
  | NOT_ BETWEEN_                                 /* => betweenOperator */
  ;

in_operator
  : IN_                                           /* => inOperator */
  | NOT_ IN_                                      /* => inOperator */
  ;

expression
  : arithmetic_expr                               /* => operandDone */
  | string_expr
  ;

string_expr
  : STRLITERAL_                                   /* => textOperand */
  ;

arithmetic_expr
  : arithmetic_expr ADD_ arithmetic_expr          /* => arithmeticNode */
  | arithmetic_expr SUB_ arithmetic_expr          /* => arithmeticNode */
  | arithmetic_expr MUL_ arithmetic_expr          /* => arithmeticNode */
  | arithmetic_expr DIV_ arithmetic_expr          /* => arithmeticNode */
  | LEFTB_ arithmetic_expr RIGHTB_                /* => inner */
  | field_name                                    /* => fieldOperand */
  | UB8_                                          /* => numberOperand */
  | SB8_                                          /* => numberOperand */
  | DOUBLE_                                       /* => numberOperand */
  ;

field_name
  : STRING_                                       /* => fieldElement */
  | STRING_ LEFTB_ ADD_ RIGHTB_                   /* => fieldElement */
  | function                                      /* => operandDone */
  | bind_name                                     /* => operandDone */
  ;

bind_name
  : BINDSTR_                                      /* => bindElement */
  ;

function
  : func_key LEFTB_ func_params RIGHTB_           /* => functionElement */
  ;

func_key
  : FUNC_                                         /* => functionKey */
  ;

func_params
  : %empty
  | func_params one_param                         /* => functionParam */
  ;

one_param
  : STRING_                                       /* => paramField */
  | STRLITERAL_                                   /* => paramText */
  | UB8_                                          /* => paramNumber */
  | SB8_                                          /* => paramNumber */
  | DOUBLE_                                       /* => paramNumber */
  | bind_name
  ;

list_elem
  : LEFTB_ list_params RIGHTB_                    /* => listElement */
  ;

list_params
  : one_param                                     /* => listValue */
  | list_params one_param                         /* => listValue */
  ;

/* Function calls. */
function_str
  : function
  ;

/* Trace path expressions. */
path_expr_str
  : path_node
  | path_expr_str path_node                       /* => noValue */
  ;

path_node
  : SEPERATOR_ %prec PATHBARE                     /* => pathRoot */
  | SEPERATOR_ path_type %prec PATHBARE           /* => pathTyped */
  | SEPERATOR_ path_type STRLITERAL_              /* => pathTyped */
  | SEPERATOR_ STRLITERAL_                        /* => pathPredicate */
  | SEPERATOR_ ABREVIATE_                         /* => pathAbbreviation */
  | SEPERATOR_ PATHALL_                           /* => pathAllLevels */
  | STRLITERAL_                                   /* => pathRecord */
  ;

path_type
  : SECTION_                                      /* => pathType */
  | DUMP_                                         /* => pathType */
  | BDUMP_                                        /* => pathType */
  | ZRV_                                          /* => pathType */
  | RECORD_                                       /* => pathType */
  | FREEFORM_                                     /* => pathType */
  | RECORDEND_                                    /* => pathType */
  ;

/* Display paths. */
display_path_str
  : disp_root disp_fwd
  | bwd_steps
  | bwd_steps SUBTREE_                            /* => displaySubtree */
  | SUBTREE_                                      /* => displaySubtree */
  | bwd_steps DOT_                                /* => displayNode */
  ;

disp_root
  : SEPERATOR_                                    /* => displayRoot */
  ;

/* A lone "/" reads as a path; the driver takes it as a display path in
   display mode. */
disp_fwd
  : fwd_steps fwd_end
  | DOT_                                          /* => displayNode */
  | SUBTREE_                                      /* => displaySubtree */
  | bwd_steps fwd_end
  ;

fwd_steps
  : QMARK_ SEPERATOR_                             /* => displayStep */
  | fwd_steps QMARK_ SEPERATOR_                   /* => displayStep */
  ;

fwd_end
  : %empty
  | DOT_                                          /* => displayNode */
  | SUBTREE_                                      /* => displaySubtree */
  ;

bwd_steps
  : DOT_ DOT_ SEPERATOR_                          /* => displayStep */
  | bwd_steps DOT_ DOT_ SEPERATOR_                /* => displayStep */
  ;
