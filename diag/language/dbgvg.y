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
